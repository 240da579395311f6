; Specimen.AddRol: each body byte decrypted by ADD key then ROL 1.
%define CRYPT_METHOD 2
%define CRYPT_KEY 0x3D
%include "crypt.inc"
decryptor:
        mov di, body_start
        mov cx, body_end - body_start
.next:  add byte [di], CRYPT_KEY
        rol byte [di], 1
        inc di
        loop .next
%define BODY_TEXT "Specimen.AddRol"
%include "crypt_end.inc"
