# The Mandelbrot set on a 400 x 400 grid, at most 50 iterations a point, packed 8 points a byte:
# prints a hash of the bytes.
class Mandelbrot:
    def run(self, size):
        checksum = 0
        y = 0
        while y < size:
            ci = 2.0 * y / size - 1.0
            bits = 0
            bit_count = 0
            x = 0
            while x < size:
                cr = 2.0 * x / size - 1.5
                zr = 0.0
                zi = 0.0
                tr = 0.0
                ti = 0.0
                i = 0
                while i < 50 and tr + ti <= 4.0:
                    zi = 2.0 * zr * zi + ci
                    zr = tr - ti + cr
                    tr = zr * zr
                    ti = zi * zi
                    i += 1
                bits = bits << 1
                if tr + ti <= 4.0:
                    bits = bits | 1
                bit_count += 1
                if bit_count == 8:
                    checksum = (checksum * 31 + bits) & 16777215
                    bits = 0
                    bit_count = 0
                x += 1
            if bit_count > 0:
                bits = bits << (8 - bit_count)
                checksum = (checksum * 31 + bits) & 16777215
            y += 1
        return checksum


print(Mandelbrot().run(400))
