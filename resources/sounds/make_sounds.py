#!/usr/bin/env python3
"""Writes the thirteen short WAVE sounds 30.wav to 42.wav beside this script.

Each sound is a few tones with a soft attack and release, different enough in pitch and
rhythm to tell apart without looking. The output is the same on every run, so the committed
files only change when this script does.
"""

import math
import struct
import wave
from pathlib import Path

RATE = 22050
VOLUME = 0.45

# (frequency start Hz, frequency end Hz, milliseconds); frequency 0 is a pause.
SOUNDS = {
    30: [(660, 660, 90), (0, 0, 30), (440, 440, 140)],                 # chat ended / failed
    31: [(523, 523, 80), (659, 659, 80), (784, 784, 140)],             # server started
    32: [(500, 900, 140)],                                             # a join line
    33: [(900, 500, 140)],                                             # a leave line
    34: [(220, 220, 70), (0, 0, 40), (220, 220, 70)],                  # send failed / post
    35: [(1320, 1320, 90)],                                            # service answered
    36: [(180, 140, 220)],                                             # undecryptable text
    37: [(1800, 1800, 25)],                                            # Enter pressed
    38: [(988, 988, 60), (1319, 1319, 80)],                            # line decrypted
    39: [(400, 1600, 200)],                                            # file sent
    40: [(1600, 400, 200)],                                            # file received
    41: [(1200, 1200, 40), (0, 0, 30), (1500, 1500, 40)],              # search
    42: [(1500, 1500, 40), (0, 0, 30), (1200, 1200, 40)],              # search cleared
}


def tone(start, end, milliseconds):
    count = RATE * milliseconds // 1000
    fade = min(count // 4, RATE // 200)
    phase = 0.0
    samples = []
    for i in range(count):
        frequency = start + (end - start) * i / max(count - 1, 1)
        phase += 2 * math.pi * frequency / RATE
        envelope = min(1.0, i / fade if fade else 1.0, (count - 1 - i) / fade if fade else 1.0)
        value = math.sin(phase) if frequency else 0.0
        samples.append(int(32767 * VOLUME * envelope * value))
    return samples


def main():
    folder = Path(__file__).resolve().parent
    for number, parts in SOUNDS.items():
        samples = [s for part in parts for s in tone(*part)]
        with wave.open(str(folder / f"{number}.wav"), "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(RATE)
            out.writeframes(struct.pack(f"<{len(samples)}h", *samples))


if __name__ == "__main__":
    main()
