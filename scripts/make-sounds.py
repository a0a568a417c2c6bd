#!/usr/bin/env python3
"""Makes the page's sounds (resources/sounds/*.wav): two short lock clicks and the
alert beep, as small 16-bit mono WAV files. Run again to change them."""
import math
import os
import struct
import wave

RATE = 22050
HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "sounds")


def tone(frequency, seconds, volume=0.5):
    count = int(RATE * seconds)
    samples = []
    for n in range(count):
        # A quick attack and an exponential fade, so it clicks rather than buzzes.
        envelope = min(1.0, n / (RATE * 0.003)) * math.exp(-5.0 * n / count)
        samples.append(volume * envelope * math.sin(2 * math.pi * frequency * n / RATE))
    return samples


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def write(name, samples):
    with wave.open(os.path.join(HERE, name), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, s)) * 32767)) for s in samples))


os.makedirs(HERE, exist_ok=True)
write("lockOpening.wav", tone(660, 0.07) + silence(0.03) + tone(990, 0.12))
write("lockClosing.wav", tone(990, 0.07) + silence(0.03) + tone(660, 0.12))
write("beep.wav", tone(880, 0.18, 0.6))
