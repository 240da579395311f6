; A COM program whose entry is a decryptor in the style of the Uruguvau
; engine: the pointer and key are set up with immediate arithmetic and
; the stack, then XOR [SI], AX decrypts the word that becomes the loop's
; own LOOP instruction.  Loaded at 100h.
; MISS: the encrypted word lies more than 350 bytes past the XOR.
; AT=n: the entry jumps (E9) to the decryptor placed at offset n.
        org 0x100
%ifdef AT
        jmp near decryptor
        times AT - ($ - $$) db 0x90
%endif
%include "uruguvau_decryptor.inc"
        times 400 db 0x90
