; A DAME specimen (EXE): an EXE whose entry point holds the MtE-style
; decryptor shape of walkers/mte.asm (assembled beside this file), 3000
; bytes long in all.  A shape to be read, not a program to run.
        bits 16
header: db "MZ"
        dw (file_end - header) % 512
        dw (file_end - header + 511) / 512
        dw 0                    ; relocations
        dw 2                    ; header paragraphs
        dw 0x0020, 0xFFFF       ; minimum and maximum extra paragraphs
        dw (file_end - module + 15) / 16, 0x0100   ; SS, SP
        dw 0                    ; checksum
        dw entry - module, 0    ; IP, CS
        dw 0x1C, 0              ; relocation table, overlay
        times 32 - ($ - header) db 0
module: times 0x40 db 0x90
entry:  incbin "mte.bin"
        times 3000 - ($ - header) db 0
file_end:
