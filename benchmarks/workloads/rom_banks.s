; Benchmark workload: a busy program that runs from switchable ROM banks with
; the LCD on. Background, window and forty sprites are drawn every frame; the
; VBlank interrupt starts the OAM DMA from HRAM, scrolls and moves the
; sprites; the main loop calls a work routine in banks 1-3 in turn (MBC1).
; Assembled with sdasgb, linked with sdldgb, made a ROM with makebin.
        .area HOME (ABS)
        .include "common.inc"

        .org 0x0040
        jp vblank

        START_WITH_LCD_OFF
        ld hl, #0x8000
2$:     ld a, l                 ; 384 tiles
        xor h
        rrca
        ld (hl+), a
        ld a, h
        cp #0x98
        jr nz, 2$
3$:     ld a, l                 ; both tile maps
        add a, a
        add a, l
        ld (hl+), a
        ld a, h
        cp #0xA0
        jr nz, 3$
        ld hl, #0xC000          ; shadow OAM: forty sprites
        ld de, #0x1008          ; d = Y, e = X
        ld bc, #0x2800          ; b = count, c = tile
4$:     ld a, d
        ld (hl+), a
        add a, #11
        cp #150
        jr c, 5$
        sub a, #128
5$:     ld d, a
        ld a, e
        ld (hl+), a
        add a, #4
        ld e, a
        ld a, c
        ld (hl+), a
        and #1
        swap a                  ; odd tiles use OBP1
        ld (hl+), a
        inc c
        dec b
        jr nz, 4$
        COPY_DMA_ROUTINE
        xor a
        ld (0xC100), a          ; bank last called
        ld a, #0xE4
        ldh (0x47), a           ; BGP
        ld a, #0xD2
        ldh (0x48), a           ; OBP0
        ld a, #0x1B
        ldh (0x49), a           ; OBP1
        ld a, #100
        ldh (0x4A), a           ; WY
        ld a, #87
        ldh (0x4B), a           ; WX
        ld a, #0xF3             ; LCD on, window at 9C00, tiles at 8000, sprites, BG
        ldh (0x40), a
        ld a, #0x01
        ldh (0xFF), a           ; IE: VBlank
        xor a
        ldh (0x0F), a
        ei
main:
        ld a, (0xC100)
        inc a
        and #3
        jr nz, 1$
        inc a
1$:     ld (0xC100), a
        ld (0x2000), a          ; MBC1 ROM bank
        call 0x4000
        jr main

; Bank 0 helper the banked routines call: rotates and bit operations.
helper:
        push bc
        push hl
        ld hl, #0xC200
        ld b, #64
1$:     ld a, (hl)
        swap a
        srl a
        bit 0, a
        jr z, 2$
        set 7, a
2$:     ld (hl+), a
        dec b
        jr nz, 1$
        pop hl
        pop bc
        ret

vblank:
        push af
        push bc
        push hl
        ld a, #0xC0
        call 0xFF80             ; OAM DMA from C000
        ldh a, (0x43)
        inc a
        ldh (0x43), a           ; SCX
        ld hl, #0xC001
        ld bc, #0x2804
1$:     inc (hl)                ; every sprite one pixel right
        ld a, l
        add a, c
        ld l, a
        dec b
        jr nz, 1$
        ld hl, #0xC101
        inc (hl)                ; frames
        pop hl
        pop bc
        pop af
        reti

        DMA_ROUTINE

; The same work in every switchable bank: a running checksum of the bank's
; first 256 bytes into WRAM, one bubble pass over it, then the helper.
        .macro WORK
        ld hl, #0x4000
        ld de, #0xC200
        ld bc, #0x0000
1$:     ld a, (hl+)
        xor c
        rlca
        ld c, a
        add a, b
        ld b, a
        ld (de), a
        inc e
        jr nz, 1$
        ld hl, #0xC200
2$:     ld a, (hl+)
        cp (hl)
        jr c, 3$
        ld d, (hl)
        ld (hl-), a
        ld (hl), d
        inc hl
3$:     ld a, l
        cp #0xFF
        jr nz, 2$
        call helper
        ret
        .endm

        .org 0x4000
bank1:  WORK
        .org 0x8000
bank2:  WORK
        .org 0xC000
bank3:  WORK
