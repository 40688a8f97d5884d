; A small PIC18F4550 application with everything a real build carries:
; configuration words, ID locations and EEPROM data beside the code.
; APP_START is where its vectors go: 0x1000 behind a USB HID bootloader that
; keeps 0x0000-0x0FFF (linked with pic18f4550_bootloader.lkr), 0 for a board
; without one (gplink's own script for the part).
        list    p=18f4550
        #include <p18f4550.inc>

        config  FOSC = HSPLL_HS, PLLDIV = 5, CPUDIV = OSC1_PLL2, USBDIV = 2
        config  WDT = OFF, LVP = OFF, PBADEN = OFF, MCLRE = ON, BOR = OFF, VREGEN = ON
        config  STVREN = ON, XINST = OFF, CP0 = OFF, WRTC = ON, EBTR0 = OFF

        __idlocs _IDLOC0, 0x01
        __idlocs _IDLOC1, 0x23

reset_vector code APP_START
        goto    main
high_vector code APP_START + 0x08
        retfie  FAST
low_vector code APP_START + 0x18
        retfie

app     code
main:
        clrf    TRISD, ACCESS
        movlw   0x55
        movwf   LATD, ACCESS
blink:
        comf    LATD, F, ACCESS
        clrf    TBLPTRU, ACCESS
        movlw   HIGH pattern
        movwf   TBLPTRH, ACCESS
        movlw   LOW pattern
        movwf   TBLPTRL, ACCESS
        tblrd*+
        movf    TABLAT, W, ACCESS
        movwf   LATB, ACCESS
        bra     blink

pattern:
        db      0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80
        db      0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81

eeprom  code    0xF00000
        de      "picboot", 0x01, 0x02, 0x03, 0x04, 0x05
        end
