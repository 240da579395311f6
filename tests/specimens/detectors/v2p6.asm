; Specimen.V2P6: a COM program that enters through a near jump into its
; last VIRUS_SIZE bytes (2000 unless given), where a loop XORs the body
; with a key: MOV SI to the body (the word J + 298, J being the jump's
; displacement), a LOOP that jumps back over the XOR.
; MISS: the code at the jump target begins with MOV SP (0BCh).
%define CRYPT_METHOD 1
%define CRYPT_KEY 0x5A
%ifndef VIRUS_SIZE
%define VIRUS_SIZE 2000
%endif
        org 0x100
        jmp near virus
%include "host.inc"
virus:
%ifdef MISS
        mov sp, 0xFFFE
%endif
        mov si, body_start
        mov cx, body_end - body_start
        mov al, CRYPT_KEY
.next:  xor [si], al
        inc si
        loop .next
%define BODY_TEXT "Specimen.V2P6"
%include "jump_body.inc"
