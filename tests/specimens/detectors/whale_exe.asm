; Specimen.Whale (EXE): an EXE whose initial IP is IP (1 unless given) and
; whose entry code is a near jump of 23B8h followed by the text "MZ", the
; entry of the Whale virus.  The jump lands on the host code, which prints
; its line and returns to DOS.
%ifndef IP
%define IP 1
%endif
%define ENTRY entry
%include "exe.inc"
        times IP db 0x90
entry:  db 0xE9, 0xB8, 0x23, "MZ"
        times entry + 3 + 0x23B8 - $ db 0
%include "host.inc"
file_end:
