; Specimen.DelayXor: a delay loop, then the XOR decryption loop.
%define CRYPT_METHOD 1
%define CRYPT_KEY 0xA7
%include "crypt.inc"
decryptor:
        mov cx, 0xFFFF
.wait:  loop .wait
        mov si, body_start
        mov cx, body_end - body_start
.next:  xor byte [si], CRYPT_KEY
        inc si
        loop .next
%define BODY_TEXT "Specimen.DelayXor"
%include "crypt_end.inc"
