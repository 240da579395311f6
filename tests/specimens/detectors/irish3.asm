; Specimen.Irish3: a COM program of SIZE bytes (1101 unless given) that
; starts with a decryption loop in the style of the Irish_3 virus: MOV SI,
; MOV BX, XOR CX,CX in the encoding 33 C9, MOV CX, then XOR CS:[SI],BX,
; INC SI twice, a JMP to the next instruction (EB 00), DEC CX and JNZ.
; The body follows the loop and goes on to the host after it.
; MISS: XOR CX,CX in its other encoding (31 C9).
%define CRYPT_METHOD 4
%define CRYPT_KEY 0x6C39
%ifndef SIZE
%define SIZE 1101
%endif
        org 0x100
        mov si, body_start
        mov bx, CRYPT_KEY
%ifdef MISS
        db 0x31, 0xC9
%else
        db 0x33, 0xC9
%endif
        mov cx, (body_end - body_start + 1) / 2
        nop
.next:  xor [cs:si], bx
        inc si
        inc si
        jmp short $ + 2
        dec cx
        jnz .next
body_start:
%define BODY_TEXT "Specimen.Irish3"
%include "body.inc"
body_end:
        db 0
%include "host.inc"
        times SIZE - ($ - $$) db 0
        dw body_start - 0x100, body_end - 0x100, CRYPT_METHOD, CRYPT_KEY
