# Fannkuch-redux over the permutations of 9 elements: prints the checksum and the most flips.
class Fannkuch:
    def __init__(self, n):
        self.n = n
        self.perm = [0] * n
        self.perm1 = list(range(n))
        self.count = [0] * n

    def flips(self):
        perm = self.perm
        perm1 = self.perm1
        for i in range(self.n):
            perm[i] = perm1[i]
        flips = 0
        k = perm[0]
        while k != 0:
            i = 0
            j = k
            while i < j:
                t = perm[i]
                perm[i] = perm[j]
                perm[j] = t
                i += 1
                j -= 1
            flips += 1
            k = perm[0]
        return flips

    def run(self):
        n = self.n
        perm1 = self.perm1
        count = self.count
        max_flips = 0
        checksum = 0
        perm_count = 0
        r = n
        while True:
            while r != 1:
                count[r - 1] = r
                r -= 1
            flips = self.flips()
            if flips > max_flips:
                max_flips = flips
            if perm_count % 2 == 0:
                checksum += flips
            else:
                checksum -= flips
            while True:
                if r == n:
                    return str(checksum) + " " + str(max_flips)
                perm0 = perm1[0]
                i = 0
                while i < r:
                    perm1[i] = perm1[i + 1]
                    i += 1
                perm1[r] = perm0
                count[r] -= 1
                if count[r] > 0:
                    break
                r += 1
            perm_count += 1


print(Fannkuch(9).run())
