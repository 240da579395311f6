; Specimen.PsMpc: a COM program that enters through a near jump into its
; last 1000 bytes, where a loop in the style of the PS-MPC generator
; decrypts the body: MOV SI, MOV CX, XOR CS:[SI] with a 16-bit key,
; INC SI twice, DEC CX, and a JNZ back to the XOR.
; MISS: a NOP before the JNZ moves the jump one byte on.
%define CRYPT_METHOD 4
%define CRYPT_KEY 0xA55A
%define VIRUS_SIZE 1000
        org 0x100
        jmp near virus
%include "host.inc"
virus:  mov si, body_start
        mov cx, (body_end - body_start + 1) / 2
.next:  xor word [cs:si], CRYPT_KEY
        inc si
        inc si
        dec cx
%ifdef MISS
        nop
%endif
        jnz .next
body_start:
%define BODY_TEXT "Specimen.PsMpc"
%include "body.inc"
body_end:
        times VIRUS_SIZE - ($ - virus) db 0
        dw body_start - 0x100, body_end - 0x100, CRYPT_METHOD, CRYPT_KEY
