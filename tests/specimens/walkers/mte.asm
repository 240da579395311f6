; A decryption loop in the style of the MtE engine: registers set up with
; moves and stack traffic, a word loaded through [DI+d16], rotated and
; XORed with a changing key, stored back, and a backward JNZ.  Raw code,
; as the walker sees it at a program's entry.
; MISS: the load uses [DI], a form the engine never generates.
        bits 16
        mov bp, 0x0A1B
        mov cl, 3
        mov bx, 0x2000
        push bx
        pop di
        xchg ax, dx
        mov dx, 0x00F0
top:
%ifdef MISS
        mov ax, [di]
%else
        mov ax, [di+0x0200]
%endif
        ror ax, cl
        xor ax, bp
        mov [di+0x0200], ax
        add bp, 0x1357
        inc di
        inc di
        dec dx
        jnz top
        jmp near top
        times 16 db 0x90
