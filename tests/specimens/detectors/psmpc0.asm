; The PS-MPC loop shape at offset 0 of a 7000-byte COM file that begins
; with a near jump to offset 0 (E9 FD FF: the jump's own address).  The
; shape is never run: the first instruction jumps to itself.  Only a
; jump target of 0 lets a file this long pass, as the distance from the
; entry to the end is then not tested.
        org 0x100
        db 0xE9
        dw 0xFFFD
        mov cx, 0x0100
.next:  xor word [cs:si], 0xA55A
        inc si
        inc si
        dec cx
        jnz .next
        times 7000 - ($ - $$) db 0
