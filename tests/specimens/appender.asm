; Specimen.Appender: the clean program with a body appended and a near jump
; (E9) to the body at offset 0, the way appending COM viruses enter.
        org 0x100
        jmp near body
%include "host.inc"
%define BODY_TEXT "Specimen.Appender"
%include "body.inc"
