; Specimen.V2P2 (and Specimen.Casper, casper.asm): a COM program that
; enters through a near jump into its last VIRUS_SIZE bytes (1500 unless
; given), where MOV AX, MOV CX and MOV DI set up a loop that XORs the body
; word by word, one byte apart, with AX and CX (AX counting up, CX down).
; DI points at the body, 39 bytes after the jump target.
; BODY_TEXT names the body (its decrypted text is what the detector
; compares); V2P2MISS.COM gives another name.
%define CRYPT_METHOD 3
%define CRYPT_KEY 0x2B71
%ifndef VIRUS_SIZE
%define VIRUS_SIZE 1500
%endif
%ifndef BODY_TEXT
%define BODY_TEXT "Specimen.V2P2"
%endif
        org 0x100
        jmp near virus
%include "host.inc"
virus:  mov ax, CRYPT_KEY
        mov cx, body_end - body_start
        mov di, body_start
.next:  xor [di], ax
        xor [di], cx
        inc di
        inc ax
        loop .next
%include "jump_body.inc"
