; A small PIC18F4550 application laid out for a USB HID bootloader that keeps
; 0x0000-0x0FFF: vectors moved to 0x1000, a table ending at the last flash byte,
; configuration words and EEPROM data.
        list    p=18f4550
        #include <p18f4550.inc>

        config  FOSC = HSPLL_HS, PLLDIV = 5, CPUDIV = OSC1_PLL2, USBDIV = 2
        config  WDT = OFF, LVP = OFF, PBADEN = OFF, MCLRE = ON

        org     0x1000
        goto    main
        org     0x1008
        retfie  FAST
        org     0x1018
        retfie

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
        db      0xFF, 0x00, 0xAA, 0x55

        org     0x7FF0
        db      "picboot demo 1.0"

        org     0xF00000
        de      "EEPROM", 0x01, 0x02
        end
