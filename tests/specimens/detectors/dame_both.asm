; A DAME specimen recognised by both sides: a COM file of SIZE bytes (2600
; unless given) that starts with MOV AX,0E900h and JMP SHORT to the next
; instruction (B8 00 E9 EB 00).  Run from its first byte it is the
; Uruguvau-style decryptor of walkers/uruguvau.asm; read from its third
; byte, E9 EB 00 is a near jump to offset 240, where the MtE-style
; decryptor shape of walkers/mte.asm (assembled beside this file) lies.
; Like the walker shapes, it is a shape to be read, not a program to run.
%ifndef SIZE
%define SIZE 2600
%endif
        org 0x100
        db 0xB8, 0x00           ; MOV AX, 0E900h; its high byte starts E9 EB 00
        db 0xE9
        jmp short decryptor     ; EB 00
%include "walkers/uruguvau_decryptor.inc"
        times 240 - ($ - $$) db 0x90
        incbin "mte.bin"
        times SIZE - ($ - $$) db 0
