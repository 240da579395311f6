; Specimen.ExeAppender: a small EXE whose header entry point (CS:IP) has
; been moved to a body appended after the host code.
%define ENTRY body
%include "exe.inc"
%include "host.inc"
%define BODY_TEXT "Specimen.ExeAppender"
%include "body.inc"
file_end:
