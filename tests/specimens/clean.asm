; Clean specimen: a small COM program that prints one line and returns.
        org 0x100
%include "host.inc"
