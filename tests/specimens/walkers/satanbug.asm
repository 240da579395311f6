; A decryptor in the style of the SatanBug engine: ten instructions of a
; decryption loop, each followed by a run of filler (prefixes, INC and DEC
; of DX, BX, BP, NOP, flag instructions), ended by a short forward jump.
; Raw code.
; MISS: the jump reaches 40 bytes ahead, farther than the engine jumps.
        bits 16
%macro filler 0
        cld
        nop
        inc dx
        clc
        db 0x2E                 ; CS:
        dec bx
        stc
        sti
        inc bp
        dec bp
        cmc
        db 0x3E                 ; DS:
        std
        nop
%endmacro
        mov cx, 0x0400
        filler
        mov ax, [bx]
        filler
        xor ax, [bx+si]
        filler
        xor al, 0x5A
        filler
        add ax, 0x1357
        filler
        ror ax, cl
        filler
        not ax
        filler
        sub ax, 0x0101
        filler
        add word [bx], 0x2468
        filler
        call next
next:   filler
%ifdef MISS
        jmp short $ + 2 + 40
%else
        jmp short $ + 2 + 39
%endif
        times 48 db 0x90
