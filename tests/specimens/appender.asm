; Specimen.Appender: the clean program with a body appended and a near jump
; (E9) to the body at offset 0, the way appending COM viruses enter.
; HOST_SIZE (nasm -D) pads the host to that many bytes.
        org 0x100
start:  jmp near body
%include "host.inc"
%ifdef HOST_SIZE
        times HOST_SIZE - ($ - start) db 0
%endif
%define BODY_TEXT "Specimen.Appender"
%include "body.inc"
