# The spectral norm of the infinite matrix A cut to 300 x 300, 10 power steps: prints it times 10^9, rounded.
import math


class SpectralNorm:
    def __init__(self, n):
        self.n = n

    def a(self, i, j):
        return 1.0 / ((i + j) * (i + j + 1) // 2 + i + 1)

    def multiply_av(self, v, av):
        for i in range(self.n):
            s = 0.0
            for j in range(self.n):
                s = s + self.a(i, j) * v[j]
            av[i] = s

    def multiply_atv(self, v, atv):
        for i in range(self.n):
            s = 0.0
            for j in range(self.n):
                s = s + self.a(j, i) * v[j]
            atv[i] = s

    def multiply_atav(self, v, tmp, atav):
        self.multiply_av(v, tmp)
        self.multiply_atv(tmp, atav)

    def run(self):
        n = self.n
        u = [1.0] * n
        v = [0.0] * n
        tmp = [0.0] * n
        for _ in range(10):
            self.multiply_atav(u, tmp, v)
            self.multiply_atav(v, tmp, u)
        vbv = 0.0
        vv = 0.0
        for i in range(n):
            vbv = vbv + u[i] * v[i]
            vv = vv + v[i] * v[i]
        return math.sqrt(vbv / vv)


print(math.floor(SpectralNorm(300).run() * 1e9 + 0.5))
