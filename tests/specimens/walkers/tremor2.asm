; A decryption loop in the style of the Tremor2 engine: four set-up moves
; among segment pushes, then XOR [SI], DX, the pointer stepped with INC SI,
; the key changed, and a LOOP back to the XOR.  Raw code.
; MISS: the XOR uses CX, a key register the engine never uses.
        bits 16
        push ds
        mov si, 0x0200
        mov dx, 0x4B3A
        mov cx, 0x0100
        test bx, ax
top:
%ifdef MISS
        xor [si], cx
%else
        xor [si], dx
%endif
        inc si
        inc si
        add dx, 0x0505
        ror dx, 1
        loop top
        times 16 db 0x90
