; Specimen.PushRet: the entry reaches the appended body through PUSH and
; RET instead of a jump.
        org 0x100
        mov ax, body
        push ax
        ret
%include "host.inc"
%define BODY_TEXT "Specimen.PushRet"
%include "body.inc"
