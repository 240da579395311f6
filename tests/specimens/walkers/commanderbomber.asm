; A COM program whose entry code is in the style of the CommanderBomber
; engine: garbage that reads memory through registers it never set, uses
; many kinds of one-byte instructions, and moves on through a CALL and a
; near JMP, until a backward conditional jump.  Loaded at 100h.
; MISS: the near JMP is left out, so only one near transfer is made.
        org 0x100
start:  cld
        call part2
part1:  int 0x20
part2:  pop bp
        mov al, [bx+si]
        add dl, [bp+di]
        cmp cx, [si+2]
        xchg cx, ax
        clc
        stc
        cmc
        sti
        nop
        inc dx
        dec dx
        cwd
        lea bx, [si+4]
        lahf
        sahf
        push ds
        pop es
%ifndef MISS
        jmp near part3
        db 0xEA                 ; never executed
%endif
part3:  ds nop
        mov al, 0x40
        test al, [di+0x10]
        jnz start
        times 64 db 0x90
