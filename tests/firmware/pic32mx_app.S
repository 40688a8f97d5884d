# A tiny PIC32MX application: start-up code in program flash (the address is
# given at link time) and the four configuration words DEVCFG3..DEVCFG0 at the
# top of boot flash, 0x1FC02FF0.
        .set    noreorder
        .text
        .globl  _start
_start:
        lui     $t0, 0xbf88
        li      $t1, 0x55
loop:
        sw      $t1, 0x6120($t0)
        xori    $t1, $t1, 0xff
        b       loop
        nop
        .ascii  "picboot pic32 fixture"

        .section .devcfg, "a"
        .word   0xFFFFFFFF      # DEVCFG3
        .word   0xFFF979D9      # DEVCFG2
        .word   0xFF60CE5B      # DEVCFG1
        .word   0x7FFFFFFB      # DEVCFG0
