; Specimen.ExeAppender: a small EXE whose header entry point (CS:IP) has
; been moved to a body appended after the host code.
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
        dw body - module        ; IP: the body
        dw 0                    ; CS
        dw 0x1C                 ; relocation table
        dw 0                    ; overlay
        times 32 - ($ - header) db 0

module:
%define BASE module
%include "host.inc"
%define BODY_TEXT "Specimen.ExeAppender"
%include "body.inc"
file_end:
