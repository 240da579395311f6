; Specimen.Whale (EXE): an EXE whose initial IP is IP (1 unless given) and
; whose entry code is a near jump of 23B8h followed by the text "MZ", the
; entry of the Whale virus.  The jump lands on the host code, which prints
; its line and returns to DOS.
%ifndef IP
%define IP 1
%endif
        bits 16
header: db "MZ"
        dw (file_end - header) % 512        ; bytes in the last page
        dw (file_end - header + 511) / 512  ; pages
        dw 0                    ; relocations
        dw 2                    ; header paragraphs
        dw 0x0020               ; minimum extra paragraphs
        dw 0xFFFF               ; maximum extra paragraphs
        dw (file_end - module + 15) / 16    ; SS: just after the module
        dw 0x0100               ; SP
        dw 0                    ; checksum
        dw IP                   ; IP
        dw 0                    ; CS
        dw 0x1C                 ; relocation table
        dw 0                    ; overlay
        times 32 - ($ - header) db 0

module:
        times IP db 0x90
entry:  db 0xE9, 0xB8, 0x23, "MZ"
        times entry + 3 + 0x23B8 - $ db 0
%define BASE module
%include "host.inc"
file_end:
