# list: 10^7 ints appended, then walked by a for loop and summed.
def main():
    t = []
    for i in range(10000000):
        t.append(i)
    s = 0
    for v in t:
        s += v
    print(s)


main()
