; Specimen.Placed: an XOR-encrypted body behind a decryption loop, placed
; anywhere in a host of any size.  Assembled by the emulation tests at test
; time with nasm -D, then encrypted by encrypt.py (see crypt.inc):
;   HOST_SIZE  bytes of host before the jump target (at least 100)
;   TRAIL      bytes of data behind the body
;   HOP        when given, the entry jumps to a second near jump, which
;              jumps HOP bytes further to the decryptor
;   CALLPOP    the decryptor finds the body through CALL/POP (position
;              independent); otherwise it loads the body's address itself
;   EXE        an EXE whose header entry point is a jump to the decryptor,
;              GAP bytes ahead; SHORT_JUMP makes it a short jump
; It prints its line and goes on to the host; nothing is copied or changed.
%define CRYPT_KEY 0x5A
%ifndef TRAIL
%define TRAIL 0
%endif
        bits 16

%ifdef EXE
%define ENTRY entry
%include "exe.inc"
%define FILE_BASE 0
%define IP_OF(label) (label - module)
%include "host.inc"
        times HOST_SIZE - ($ - module) db 0
entry:
%ifdef SHORT_JUMP
        jmp short decryptor
%else
        jmp near decryptor
%endif
        times GAP db 0x90
%else
        org 0x100
%define FILE_BASE 0x100
%define IP_OF(label) (label)
start:  jmp near target
%include "host.inc"
        times HOST_SIZE - ($ - start) db 0
target:
%ifdef HOP
        jmp near decryptor
        times HOP db 0x90
%endif
%endif

decryptor:
%ifdef CALLPOP
        call .here
.here:  pop si
        add si, body_start - .here
%else
        mov si, IP_OF(body_start)
%endif
        mov cx, body_end - body_start
.next:  xor byte [cs:si], CRYPT_KEY
        inc si
        loop .next
        sub si, body_end - body_start
        push si                 ; on to the body by a return, so the
        ret                     ; encrypted bytes are never walked as code
body_start:
%define BODY_TEXT "Specimen.Placed"
%include "body.inc"
body_end:
        times TRAIL db 0
file_end:
        dw body_start - FILE_BASE, body_end - FILE_BASE, 1, CRYPT_KEY
