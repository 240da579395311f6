; Specimen.BootMbr: boot code laid over the start of a master boot record
; (the partition table stays); the original record is kept at cylinder 0,
; head 0, sector 7, in the gap before the first partition.
%define ORIGIN 0x7C00
%define KEPT_SECTOR 7
%define BOOT_TEXT "Specimen.BootMbr"
%include "boot.inc"
