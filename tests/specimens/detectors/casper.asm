; Specimen.Casper: the decryptor and body of v2p2.asm in the last 1200
; bytes of the file (so DI is the file's length minus 905, the body's
; address at 100h).  The detector looks at it only when the file's time
; stamp has 60 seconds or more, which a FAT directory entry can hold.
; MISS: the part after the jump is one byte longer.
%ifdef MISS
%define VIRUS_SIZE 1201
%else
%define VIRUS_SIZE 1200
%endif
%define BODY_TEXT "Specimen.Casper"
%include "v2p2.asm"
