# Towers of Hanoi with 13 disks kept as linked disks, 200 times: prints the total moves.
class Disk:
    def __init__(self, size):
        self.size = size
        self.next = None


class Towers:
    def __init__(self):
        self.piles = [None, None, None]
        self.moves = 0

    def push_disk(self, disk, pile):
        disk.next = self.piles[pile]
        self.piles[pile] = disk

    def pop_disk_from(self, pile):
        top = self.piles[pile]
        self.piles[pile] = top.next
        top.next = None
        return top

    def move_top_disk(self, source, target):
        self.push_disk(self.pop_disk_from(source), target)
        self.moves += 1

    def move_disks(self, disks, source, target):
        if disks == 1:
            self.move_top_disk(source, target)
        else:
            other = 3 - source - target
            self.move_disks(disks - 1, source, other)
            self.move_top_disk(source, target)
            self.move_disks(disks - 1, other, target)

    def run(self):
        for i in range(13, 0, -1):
            self.push_disk(Disk(i), 0)
        self.move_disks(13, 0, 1)
        return self.moves


total = 0
for _ in range(200):
    total += Towers().run()
print(total)
