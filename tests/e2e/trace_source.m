// Divides by a count that comes out zero.
int share(int total, int count) {
    return total / count;
}

int main(String[] args) {
    return share(7, 0);
}
