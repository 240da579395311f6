; Specimen.ExeAppender: a small EXE whose header entry point (CS:IP) has
; been moved to a body appended after the host code.
        bits 16
%define ENTRY_IP body - module
%include "exe_header.inc"
%define BASE module
%include "host.inc"
%define BODY_TEXT "Specimen.ExeAppender"
%include "body.inc"
file_end:
