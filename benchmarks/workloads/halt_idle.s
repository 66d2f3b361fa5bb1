; Benchmark workload: an idle program that spends most of its time in HALT
; with the LCD on, as a game waits between frames. VBlank starts the OAM DMA
; from HRAM and counts frames; an LY=LYC STAT interrupt splits the screen,
; moving LYC between two lines; once per frame the main loop reads the
; joypad and moves a sprite. Assembled with sdasgb, linked with sdldgb, made
; a ROM with makebin.
        .area HOME (ABS)
        .include "common.inc"

        .org 0x0040
        jp vblank
        .org 0x0048
        jp stat

        START_WITH_LCD_OFF
        ld hl, #0x8000
2$:     ld a, l                 ; 256 tiles
        rlca
        xor h
        ld (hl+), a
        ld a, h
        cp #0x90
        jr nz, 2$
        ld hl, #0x9800
3$:     ld a, l                 ; background map
        ld (hl+), a
        ld a, h
        cp #0x9C
        jr nz, 3$
        ld hl, #0xC000          ; shadow OAM: ten sprites in a row, the rest off screen
        ld bc, #0x2800          ; b = count, c = index
4$:     ld a, c
        cp #10
        ld a, #0
        jr nc, 5$
        ld a, #80
5$:     ld (hl+), a             ; Y
        ld a, c
        swap a
        ld (hl+), a             ; X
        ld a, c
        ld (hl+), a             ; tile
        xor a
        ld (hl+), a             ; attributes
        inc c
        dec b
        jr nz, 4$
        COPY_DMA_ROUTINE
        xor a
        ld (0xC100), a          ; frames
        ld (0xC102), a          ; frames seen by the main loop
        ld a, #0xE4
        ldh (0x47), a           ; BGP
        ldh (0x48), a           ; OBP0
        ld a, #64
        ldh (0x45), a           ; LYC
        ld a, #0x40
        ldh (0x41), a           ; STAT: LY=LYC interrupt
        ld a, #0x93             ; LCD on, tiles at 8000, sprites, BG
        ldh (0x40), a
        ld a, #0x03
        ldh (0xFF), a           ; IE: VBlank and STAT
        xor a
        ldh (0x0F), a
        ei
main:
        halt
        nop
        ld a, (0xC100)
        ld b, a
        ld a, (0xC102)
        cp b
        jr z, main              ; no new frame yet
        ld a, b
        ld (0xC102), a
        ld a, #0x20
        ldh (0x00), a           ; select the direction keys
        ldh a, (0x00)
        ldh a, (0x00)
        and #0x0F
        ld hl, #0xC001
        add a, (hl)
        ld (hl), a              ; first sprite's X
        jr main

vblank:
        push af
        ld a, #0xC0
        call 0xFF80             ; OAM DMA from C000
        ld a, (0xC100)
        inc a
        ld (0xC100), a
        pop af
        reti

stat:
        push af
        ldh a, (0x45)
        xor #(64 ^ 112)         ; LYC alternates between lines 64 and 112
        ldh (0x45), a
        ldh a, (0x43)
        add a, #3
        ldh (0x43), a           ; SCX from the split on
        pop af
        reti

        DMA_ROUTINE
