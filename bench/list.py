# Takeuchi's function on linked lists, tail(15, 10, 6), 60 times: prints the total result length.
class Element:
    def __init__(self, val):
        self.val = val
        self.next = None

    def length(self):
        if self.next is None:
            return 1
        return 1 + self.next.length()


class List:
    def make_list(self, length):
        if length == 0:
            return None
        element = Element(length)
        element.next = self.make_list(length - 1)
        return element

    def is_shorter_than(self, x, y):
        while y is not None:
            if x is None:
                return True
            x = x.next
            y = y.next
        return False

    def tail(self, x, y, z):
        if self.is_shorter_than(y, x):
            return self.tail(self.tail(x.next, y, z),
                             self.tail(y.next, z, x),
                             self.tail(z.next, x, y))
        return z

    def run(self):
        return self.tail(self.make_list(15), self.make_list(10), self.make_list(6)).length()


total = 0
for _ in range(60):
    total += List().run()
print(total)
