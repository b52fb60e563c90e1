# A 10^7-character text built by 10^6 appends of ten-character pieces to a
# list joined by str.join (every fourth piece holds "needle"), then searched
# for every "needle", each replaced by "pin", and split at ','. Prints the
# length, the number found, the length after the replacement and the number
# of pieces.
parts = []
for i in range(1000000):
    piece = "hay,stack;"
    if i & 3 == 3:
        piece = "needle,xy;"
    parts.append(piece)
s = "".join(parts)

found = 0
pos = s.find("needle")
while pos >= 0:
    found += 1
    pos = s.find("needle", pos + 6)

replaced = s.replace("needle", "pin")
pieces = replaced.split(",")
print(len(s), found, len(replaced), len(pieces))
