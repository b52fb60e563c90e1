# Permutations of six elements by swapping, 100 times: prints the total calls.
class Permute:
    def __init__(self):
        self.count = 0
        self.v = [0] * 6

    def swap(self, i, j):
        t = self.v[i]
        self.v[i] = self.v[j]
        self.v[j] = t

    def permute(self, n):
        self.count += 1
        if n != 0:
            n1 = n - 1
            self.permute(n1)
            for i in range(n1, -1, -1):
                self.swap(n1, i)
                self.permute(n1)
                self.swap(n1, i)


total = 0
for _ in range(100):
    p = Permute()
    p.permute(6)
    total += p.count
print(total)
