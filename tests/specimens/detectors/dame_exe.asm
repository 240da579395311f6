; A DAME specimen (EXE): an EXE whose entry point holds the MtE-style
; decryptor shape of walkers/mte.asm (assembled beside this file), 3000
; bytes long in all.  A shape to be read, not a program to run.
%define ENTRY entry
%include "exe.inc"
        times 0x40 db 0x90
entry:  incbin "mte.bin"
        times 3000 - ($ - header) db 0
file_end:
