# A field read and written 10^7 times: prints the sum kept in the field.
class Counter:
    def __init__(self):
        self.count = 0


o = Counter()
for i in range(10000000):
    o.count = o.count + i
print(o.count)
