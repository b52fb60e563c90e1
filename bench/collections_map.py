# dict: 10^6 int keys (key = i * 1009 mod 10^6) set, then each read and summed.
def main():
    t = {}
    for i in range(1000000):
        k = i * 1009 % 1000000
        t[k] = k
    s = 0
    for i in range(1000000):
        s += t[i]
    print(s)


main()
