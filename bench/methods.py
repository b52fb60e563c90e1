# A method called 5 * 10^6 times on one object: prints the sum it kept.
class Counter:
    def __init__(self):
        self.count = 0

    def add(self, x):
        self.count = self.count + x


o = Counter()
for i in range(5000000):
    o.add(i)
print(o.count)
