"""A tiny GIF89a writer for the banner server (standard library only).

The image data is LZW-coded without compression: a clear code before the code
table would grow a code wider, so every code has the starting width. Bigger
than a real encoder's output, but valid for every decoder.
"""

import struct


def _palette_bits(colours):
    bits = 1
    while (1 << bits) < len(colours):
        bits += 1
    if bits > 8:
        raise ValueError("at most 256 colours")
    return bits


def _lzw(indices, min_code_size):
    clear = 1 << min_code_size
    end = clear + 1
    width = min_code_size + 1
    # After a clear the decoder adds one table entry per code from the second
    # on; stop one entry short of the point where it widens its codes.
    run = clear - 2
    acc, nbits, out = 0, 0, bytearray()

    def put(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    for i, value in enumerate(indices):
        if i % run == 0:
            put(clear)
        put(value)
    put(end)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def _lzw_packed(indices, min_code_size):
    """Real LZW, codes growing to 12 bits as decoders expect: small files."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out = bytearray()
    acc = nbits = 0
    width = min_code_size + 1

    def put(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    table = {(i,): i for i in range(clear)}
    next_code = end + 1
    put(clear)
    prefix = ()
    for value in indices:
        grown = prefix + (value,)
        if grown in table:
            prefix = grown
            continue
        put(table[prefix])
        if next_code < 4096:
            table[grown] = next_code
            next_code += 1
            if next_code - 1 == (1 << width) and width < 12:
                width += 1
        else:
            put(clear)
            table = {(i,): i for i in range(clear)}
            next_code = end + 1
            width = min_code_size + 1
        prefix = (value,)
    if prefix:
        put(table[prefix])
    put(end)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def _sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        piece = data[i:i + 255]
        out.append(len(piece))
        out += piece
    out.append(0)
    return bytes(out)


def gif(width, height, colours, frames, delay_cs=50, comment=None, packed=False):
    """A GIF file: colours is a list of (r, g, b); frames a list of frames, each a
    list of width * height colour indices (row by row). Several frames loop forever.
    packed: compress for real (the default writes every code at its starting width)."""
    if not frames or any(len(f) != width * height for f in frames):
        raise ValueError("every frame needs width * height indices")
    bits = _palette_bits(colours)
    table = bytearray()
    for i in range(1 << bits):
        r, g, b = colours[i] if i < len(colours) else (0, 0, 0)
        table += bytes((r, g, b))
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0)
    out += table
    if len(frames) > 1:
        out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    if comment is not None:
        out += b"\x21\xfe" + _sub_blocks(comment)
    min_code_size = max(2, bits)
    for frame in frames:
        if len(frames) > 1:
            out += b"\x21\xf9\x04\x04" + struct.pack("<H", delay_cs) + b"\x00\x00"
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        out.append(min_code_size)
        out += _sub_blocks((_lzw_packed if packed else _lzw)(frame, min_code_size))
    out.append(0x3B)
    return bytes(out)


# Banner pictures: blue and yellow stripes that move in the animated one.
BANNER_COLOURS = [(0x1E, 0x3C, 0x8C), (0xFF, 0xD7, 0x00), (0xFF, 0xFF, 0xFF), (0x00, 0x00, 0x00)]


def _stripes(width, height, shift):
    return [((x + y + shift) // 12) % 2 if 4 <= y < height - 4 else 3
            for y in range(height) for x in range(width)]


def banner(animated=False):
    """A 468 x 60 banner, far above 1000 bytes."""
    frames = [_stripes(468, 60, 0)]
    if animated:
        frames.append(_stripes(468, 60, 12))
    return gif(468, 60, BANNER_COLOURS, frames)


def small_banner(size=900):
    """A valid GIF of exactly `size` bytes (at most 1000: below the client's bar)."""
    base = gif(8, 8, BANNER_COLOURS, [_stripes(8, 8, 0)], comment=b"")
    missing = size - len(base)
    if missing < 0:
        raise ValueError("a GIF needs at least %d bytes" % len(base))
    # Pad with the comment: each 255-byte piece costs one more length byte.
    for n in range(missing, -1, -1):
        if n + (n + 254) // 255 == missing:
            return gif(8, 8, BANNER_COLOURS, [_stripes(8, 8, 0)], comment=b"x" * n)
    raise ValueError("cannot make a GIF of exactly %d bytes" % size)
