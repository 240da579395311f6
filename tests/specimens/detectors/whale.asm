; Specimen.Whale (COM): a program of about 9,200 bytes whose first bytes
; are a near jump to code 9,200 bytes in, the byte 0, and a word that
; makes w(0) + w(2) + (w(4) XOR 1501h) zero, the sum the Whale detector
; tests.  The code at the target holds 23h and a JNZ with a short
; displacement; both of its ways go on to the host.
; MISS: the JNZ jumps 50h bytes on (a displacement the detector passes).
%define VIRUS_AT 9200
%define DISP (VIRUS_AT - 3)
        org 0x100
        jmp near virus
        db 0
        dw ((0x10000 - ((0xE9 + (DISP & 0xFF) * 256 + (DISP >> 8)) & 0xFFFF)) & 0xFFFF) ^ 0x1501
%include "host.inc"
        times VIRUS_AT - ($ - $$) db 0
virus:  mov ax, 0x2300
        or ax, ax
%ifdef MISS
        jnz .go
        times 0x50 nop
%else
        jnz .go
%endif
.go:    jmp near host
