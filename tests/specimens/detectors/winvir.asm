; Specimen.WinVir: a Windows (NE) program whose entry code begins with the
; eight bytes of the WinVir virus (CLD, PUSH ES, PUSH DS, POP ES, MOV SI,
; 16Eh, MOV DI).  Its DOS stub prints a line and exits.  The NE header
; states an alignment shift of 9, but the code lies where the segment
; table's position read in 16-byte units points (Q * 16 + IP), where the
; detector looks.
; MISS: the code lies where the alignment shift really puts it (Q * 512 +
; IP); nothing is at Q * 16 + IP.
%define SEGMENT_Q 0x20          ; the entry segment's position
%define ENTRY_IP 0x10
        bits 16
mz:     db "MZ"
        dw (stub_end - mz) % 512            ; bytes in the last page
        dw (stub_end - mz + 511) / 512      ; pages
        dw 0                    ; relocations
        dw 4                    ; header paragraphs
        dw 0, 0xFFFF            ; minimum and maximum extra paragraphs
        dw 0, 0x0100            ; SS, SP
        dw 0                    ; checksum
        dw 0, 0                 ; IP, CS: the stub
        dw 0x40                 ; relocation table (40h: a new-format header follows)
        dw 0                    ; overlay
        times 0x3C - ($ - mz) db 0
        dd ne - mz

stub:   push cs
        pop ds
        mov dx, stub_message - stub
        mov ah, 0x09            ; print the $-terminated text at DS:DX
        int 0x21
        mov ax, 0x4C01          ; return to DOS, exit code 1
        int 0x21
stub_message db "Specimen.WinVir needs Windows.", 13, 10, "$"
stub_end:
        times 0x80 - ($ - mz) db 0

ne:     db "NE"
        db 5, 10                ; linker version
        dw entries - ne, 0      ; entry table, its length
        dd 0                    ; CRC
        dw 0x0002               ; flags
        dw 0                    ; automatic data segment
        dw 0x0400, 0x1000       ; heap, stack
        dw ENTRY_IP, 1          ; IP, CS: segment 1
        dw 0, 0                 ; SP, SS
        dw 1                    ; segments
        dw 0                    ; module references
        dw 0                    ; non-resident names
        dw segments - ne        ; segment table
        dw entries - ne         ; resource table (none)
        dw names - ne           ; resident names
        dw entries - ne         ; module references
        dw entries - ne         ; imported names
        dd 0                    ; non-resident names
        dw 0                    ; movable entries
        dw 9                    ; alignment shift
        dw 0                    ; resource segments
        db 2                    ; target: Windows
        times 0x40 - ($ - ne) db 0
segments:
        dw SEGMENT_Q, code_end - code, 0x0000, code_end - code
names:  db 6, "WINVIR"
        dw 0
entries:
        db 0

%ifdef MISS
        times (SEGMENT_Q << 9) + ENTRY_IP - ($ - mz) db 0
%else
        times (SEGMENT_Q << 4) + ENTRY_IP - ($ - mz) db 0
%endif
code:   cld
        push es
        push ds
        pop es
        mov si, 0x016E
        mov di, 0x0000
        pop es
        retf
code_end:
        times 16 db 0
