# A tree of arrays 7 levels deep with leaves of random length, 100 times: prints the arrays made.
class Random:
    def __init__(self):
        self.seed = 74755

    def next(self):
        self.seed = (self.seed * 1309 + 13849) & 65535
        return self.seed


class Storage:
    def __init__(self):
        self.count = 0

    def build_tree_depth(self, depth, random):
        self.count += 1
        if depth == 1:
            return [None] * (random.next() % 10)
        array = [None] * 4
        for i in range(4):
            array[i] = self.build_tree_depth(depth - 1, random)
        return array

    def run(self):
        self.build_tree_depth(7, Random())
        return self.count


total = 0
for _ in range(100):
    total += Storage().run()
print(total)
