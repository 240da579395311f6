; A decryption loop in the style of the Freddy engine: a short set-up, then
; LODSW, the key applied, STOSW, among many register moves and compares
; (MOV r/m16, r16 and CMP r/m16, r16 above all), and a backward JNZ to the
; LODSW.  The body it would decrypt is filler.
; MISS: the compares are SBB instead, a byte value (19) rare in the
; engine's code, so the byte profile no longer fits.
%ifdef MISS
%define compare sbb
%else
%define compare cmp
%endif
        bits 16
        org 0x100
        mov si, body
        mov bp, sp
        push si
        pop di
        compare di, si
        mov cx, (body_end - body) / 2
        mov dx, cx
        mov bx, 0x5A3C
        test dx, bx
        mov ax, bx
        cld
        inc bp
        or bp, cx
top:    lodsw
        mov dx, ax
        compare ax, dx
        xor ax, bx
        and bp, dx
        add bx, 0x0101
        compare bp, ax
        mov dx, cx
        sub dx, bx
        inc dx
        xchg dx, bp
        test bx, bp
        stosw
        push dx
        mov dx, bp
        or dx, ax
        pop bp
        add bp, cx
        mov dx, di
        compare dx, si
        xor dx, ax
        and bp, dx
        dec bp
        test bp, sp
        mov dx, si
        sub bp, dx
        xchg bp, ax
        xchg bp, ax
        or dx, bp
        mov bp, di
        compare bp, dx
        add dx, bx
        inc dx
        mov ax, dx
        and ax, bp
        sub ax, cx
        mov bp, ax
        compare cx, bp
        dec cx
        jnz top
body:   times 64 db 0x3C
body_end:
