; Specimen.BootFloppy: boot code laid over a FAT boot sector after its
; parameter block (offset 3Eh, where the sector's own jump leads); the
; original sector is kept at logical sector 2 (cylinder 0, head 0, sector 3).
%define ORIGIN 0x7C3E
%define KEPT_SECTOR 3
%define BOOT_TEXT "Specimen.BootFloppy"
%include "boot.inc"
