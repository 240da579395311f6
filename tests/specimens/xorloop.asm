; Specimen.XorLoop: an appended body XOR-encrypted behind a small
; decryption loop (MOV CX / XOR [SI+d],k / INC SI / LOOP).
%define CRYPT_METHOD 1
%define CRYPT_KEY 0x5A
%include "crypt.inc"
decryptor:
        mov cx, body_end - body_start
        mov si, body_start - 3
.next:  xor byte [si+3], CRYPT_KEY
        inc si
        loop .next
%define BODY_TEXT "Specimen.XorLoop"
%include "crypt_end.inc"
