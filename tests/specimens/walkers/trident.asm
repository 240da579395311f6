; A decryption loop in the style of the TridenT engine: set-up moves and
; flag instructions, then a body that XORs a word at [SI] with a key it
; changes each round, and a backward LOOP.  Raw code.
; MISS: the body writes a second word (ADD [SI], BX) as well.
        bits 16
        mov si, 0x0400
        mov cx, 0x0200
        mov ax, 0x3A5C
        cld
        clc
        mov dx, 0x0011
top:    xor [si], ax
%ifdef MISS
        add [si], bx
%endif
        add ax, 0x1357
        inc si
        inc si
        loop top
        times 24 db 0x90
