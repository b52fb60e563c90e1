# Havlak: loop recognition in a control flow graph of 5213 basic blocks
# (union-find, depth-first numbering, blocks numbered through a hash
# dictionary, sets as vectors), the loops found 2 + 3 times: prints the
# loops and the blocks.
UNVISITED = 2147483647
MAX_NON_BACK_PREDS = 32 * 1024
BB_NONHEADER, BB_REDUCIBLE, BB_SELF, BB_IRREDUCIBLE, BB_DEAD = 1, 2, 3, 4, 5


class Vector:
    def __init__(self):
        self.storage = [None] * 8
        self.first = 0
        self.last = 0

    def at(self, index):
        if index >= len(self.storage):
            return None
        return self.storage[index]

    def at_put(self, index, value):
        if index >= len(self.storage):
            new_length = len(self.storage)
            while new_length <= index:
                new_length *= 2
            self.grow(new_length)
        self.storage[index] = value
        if self.last < index + 1:
            self.last = index + 1

    def grow(self, new_length):
        grown = [None] * new_length
        i = 0
        while i < len(self.storage):
            grown[i] = self.storage[i]
            i += 1
        self.storage = grown

    def append(self, elem):
        if self.last >= len(self.storage):
            self.grow(2 * len(self.storage))
        self.storage[self.last] = elem
        self.last += 1

    def is_empty(self):
        return self.last == self.first

    def size(self):
        return self.last - self.first

    def remove_first(self):
        if self.is_empty():
            return None
        self.first += 1
        return self.storage[self.first - 1]

    def remove_all(self):
        self.first = 0
        self.last = 0
        self.storage = [None] * len(self.storage)

    def contains(self, elem):
        i = self.first
        while i < self.last:
            if self.storage[i] == elem:
                return True
            i += 1
        return False


class Set:
    """A set of ints kept in a vector."""

    def __init__(self):
        self.items = Vector()

    def add(self, elem):
        if not self.items.contains(elem):
            self.items.append(elem)

    def size(self):
        return self.items.size()


class Entry:
    def __init__(self, hash_code, key, value, next_entry):
        self.hash = hash_code
        self.key = key
        self.value = value
        self.next = next_entry


class IdentityDictionary:
    """A hash map of basic blocks, chained buckets, doubled when fuller than its buckets."""

    def __init__(self):
        self.buckets = [None] * 16
        self.size = 0

    def at(self, key):
        h = key.custom_hashcode()
        e = self.buckets[h & (len(self.buckets) - 1)]
        while e is not None:
            if e.hash == h and e.key is key:
                return e.value
            e = e.next
        return None

    def at_put(self, key, value):
        h = key.custom_hashcode()
        i = h & (len(self.buckets) - 1)
        e = self.buckets[i]
        while e is not None:
            if e.hash == h and e.key is key:
                e.value = value
                return
            e = e.next
        self.buckets[i] = Entry(h, key, value, self.buckets[i])
        self.size += 1
        if self.size > len(self.buckets):
            self.resize()

    def resize(self):
        old = self.buckets
        self.buckets = [None] * (2 * len(old))
        i = 0
        while i < len(old):
            e = old[i]
            while e is not None:
                following = e.next
                j = e.hash & (len(self.buckets) - 1)
                e.next = self.buckets[j]
                self.buckets[j] = e
                e = following
            i += 1

    def remove_all(self):
        self.buckets = [None] * len(self.buckets)
        self.size = 0


class BasicBlock:
    def __init__(self, name):
        self.name = name
        self.in_edges = Vector()
        self.out_edges = Vector()

    def num_pred(self):
        return self.in_edges.size()

    def add_out_edge(self, to):
        self.out_edges.append(to)

    def add_in_edge(self, source):
        self.in_edges.append(source)

    def custom_hashcode(self):
        return self.name


class ControlFlowGraph:
    def __init__(self):
        self.basic_block_map = Vector()
        self.start_node = None
        self.edge_list = Vector()

    def create_node(self, name):
        node = self.basic_block_map.at(name)
        if node is None:
            node = BasicBlock(name)
            self.basic_block_map.at_put(name, node)
        if self.num_nodes() == 1:
            self.start_node = node
        return node

    def add_edge(self, from_name, to_name):
        source = self.create_node(from_name)
        to = self.create_node(to_name)
        source.add_out_edge(to)
        to.add_in_edge(source)
        self.edge_list.append(BasicBlockEdge(source, to))

    def num_nodes(self):
        return self.basic_block_map.size()


class BasicBlockEdge:
    def __init__(self, source, to):
        self.source = source
        self.to = to


class SimpleLoop:
    def __init__(self, bb, is_reducible):
        self.counter = 0
        self.depth_level = 0
        self.parent = None
        self.is_root = False
        self.nesting_level = 0
        self.header = bb
        self.is_reducible = is_reducible
        self.basic_blocks = Vector()
        self.children = Vector()
        if bb is not None:
            self.basic_blocks.append(bb)

    def add_node(self, bb):
        if not self.basic_blocks.contains(bb):
            self.basic_blocks.append(bb)

    def add_child_loop(self, loop):
        if not self.children.contains(loop):
            self.children.append(loop)

    def set_parent(self, parent):
        self.parent = parent
        parent.add_child_loop(self)

    def set_nesting_level(self, level):
        self.nesting_level = level
        if level == 0:
            self.is_root = True


class LoopStructureGraph:
    def __init__(self):
        self.loop_counter = 0
        self.loops = Vector()
        self.root = SimpleLoop(None, True)
        self.root.set_nesting_level(0)
        self.root.counter = self.loop_counter
        self.loop_counter += 1
        self.loops.append(self.root)

    def create_new_loop(self, bb, is_reducible):
        loop = SimpleLoop(bb, is_reducible)
        loop.counter = self.loop_counter
        self.loop_counter += 1
        self.loops.append(loop)
        return loop

    def calculate_nesting_level(self):
        i = 0
        while i < self.loops.size():
            loop = self.loops.at(i)
            if not loop.is_root and loop.parent is None:
                loop.set_parent(self.root)
            i += 1
        self.calculate_nesting_level_rec(self.root, 0)

    def calculate_nesting_level_rec(self, loop, depth):
        loop.depth_level = depth
        i = 0
        while i < loop.children.size():
            child = loop.children.at(i)
            self.calculate_nesting_level_rec(child, depth + 1)
            if 1 + child.nesting_level > loop.nesting_level:
                loop.set_nesting_level(1 + child.nesting_level)
            i += 1

    def num_loops(self):
        return self.loops.size()


class UnionFindNode:
    def __init__(self):
        self.parent = None
        self.bb = None
        self.loop = None
        self.dfs_number = 0

    def init_node(self, bb, dfs_number):
        self.parent = self
        self.bb = bb
        self.dfs_number = dfs_number
        self.loop = None

    def find_set(self):
        node_list = Vector()
        node = self
        while node is not node.parent:
            if node.parent is not node.parent.parent:
                node_list.append(node)
            node = node.parent
        i = 0
        while i < node_list.size():
            node_list.at(i).union(self.parent)
            i += 1
        return node

    def union(self, basic_block):
        self.parent = basic_block


class HavlakLoopFinder:
    def __init__(self, cfg, lsg):
        self.cfg = cfg
        self.lsg = lsg
        self.non_back_preds = Vector()
        self.back_preds = Vector()
        self.number = IdentityDictionary()
        self.max_size = 0
        self.header = None
        self.type = None
        self.last = None
        self.nodes = None

    def is_ancestor(self, w, v):
        return w <= v and v <= self.last[w]

    def do_dfs(self, current_node, current):
        self.nodes[current].init_node(current_node, current)
        self.number.at_put(current_node, current)
        last_id = current
        outer_blocks = current_node.out_edges
        i = 0
        while i < outer_blocks.size():
            target = outer_blocks.at(i)
            if self.number.at(target) == UNVISITED:
                last_id = self.do_dfs(target, last_id + 1)
            i += 1
        self.last[current] = last_id
        return last_id

    def init_all_nodes(self):
        blocks = self.cfg.basic_block_map
        i = 0
        while i < blocks.size():
            self.number.at_put(blocks.at(i), UNVISITED)
            i += 1
        self.do_dfs(self.cfg.start_node, 0)

    def identify_edges(self, size):
        w = 0
        while w < size:
            self.header[w] = 0
            self.type[w] = BB_NONHEADER
            node_w = self.nodes[w].bb
            if node_w is None:
                self.type[w] = BB_DEAD
            else:
                self.process_edges(node_w, w)
            w += 1

    def process_edges(self, node_w, w):
        if node_w.num_pred() > 0:
            i = 0
            while i < node_w.in_edges.size():
                node_v = node_w.in_edges.at(i)
                v = self.number.at(node_v)
                if v != UNVISITED:
                    if self.is_ancestor(w, v):
                        self.back_preds.at(w).append(v)
                    else:
                        self.non_back_preds.at(w).add(v)
                i += 1

    def find_loops(self):
        if self.cfg.start_node is None:
            return
        size = self.cfg.num_nodes()
        self.non_back_preds.remove_all()
        self.back_preds.remove_all()
        self.number.remove_all()
        if size > self.max_size:
            self.header = [0] * size
            self.type = [0] * size
            self.last = [0] * size
            self.nodes = [None] * size
            self.max_size = size
        i = 0
        while i < size:
            self.non_back_preds.append(Set())
            self.back_preds.append(Vector())
            self.nodes[i] = UnionFindNode()
            i += 1
        self.init_all_nodes()
        self.identify_edges(size)
        self.header[0] = 0
        w = size - 1
        while w >= 0:
            node_pool = Vector()
            node_w = self.nodes[w].bb
            if node_w is not None:
                self.step_d(w, node_pool)
                work_list = Vector()
                i = 0
                while i < node_pool.size():
                    work_list.append(node_pool.at(i))
                    i += 1
                if node_pool.size() != 0:
                    self.type[w] = BB_REDUCIBLE
                while not work_list.is_empty():
                    x = work_list.remove_first()
                    non_back_size = self.non_back_preds.at(x.dfs_number).size()
                    if non_back_size > MAX_NON_BACK_PREDS:
                        return
                    self.step_e_process_non_back_preds(w, node_pool, work_list, x)
                if node_pool.size() > 0 or self.type[w] == BB_SELF:
                    loop = self.lsg.create_new_loop(node_w, self.type[w] != BB_IRREDUCIBLE)
                    self.set_loop_attributes(w, node_pool, loop)
            w -= 1

    def step_e_process_non_back_preds(self, w, node_pool, work_list, x):
        preds = self.non_back_preds.at(x.dfs_number).items
        i = 0
        while i < preds.size():
            y = self.nodes[preds.at(i)]
            ydash = y.find_set()
            if not self.is_ancestor(w, ydash.dfs_number):
                self.type[w] = BB_IRREDUCIBLE
                self.non_back_preds.at(w).add(ydash.dfs_number)
            elif ydash.dfs_number != w:
                if not node_pool.contains(ydash):
                    work_list.append(ydash)
                    node_pool.append(ydash)
            i += 1

    def set_loop_attributes(self, w, node_pool, loop):
        self.nodes[w].loop = loop
        i = 0
        while i < node_pool.size():
            node = node_pool.at(i)
            self.header[node.dfs_number] = w
            node.union(self.nodes[w])
            if node.loop is not None:
                node.loop.set_parent(loop)
            else:
                loop.add_node(node.bb)
            i += 1

    def step_d(self, w, node_pool):
        preds = self.back_preds.at(w)
        i = 0
        while i < preds.size():
            v = preds.at(i)
            if v != w:
                node_pool.append(self.nodes[v].find_set())
            else:
                self.type[w] = BB_SELF
            i += 1


class LoopTesterApp:
    def __init__(self):
        self.cfg = ControlFlowGraph()
        self.lsg = LoopStructureGraph()
        self.cfg.create_node(0)

    def build_diamond(self, start):
        bb0 = start
        self.cfg.add_edge(bb0, bb0 + 1)
        self.cfg.add_edge(bb0, bb0 + 2)
        self.cfg.add_edge(bb0 + 1, bb0 + 3)
        self.cfg.add_edge(bb0 + 2, bb0 + 3)
        return bb0 + 3

    def build_connect(self, start, end):
        self.cfg.add_edge(start, end)

    def build_straight(self, start, n):
        i = 0
        while i < n:
            self.build_connect(start + i, start + i + 1)
            i += 1
        return start + n

    def build_base_loop(self, source):
        header = self.build_straight(source, 1)
        diamond1 = self.build_diamond(header)
        d11 = self.build_straight(diamond1, 1)
        diamond2 = self.build_diamond(d11)
        footer = self.build_straight(diamond2, 1)
        self.build_connect(diamond2, d11)
        self.build_connect(diamond1, header)
        self.build_connect(footer, source)
        footer = self.build_straight(footer, 1)
        return footer

    def main(self, num_dummy_loops, find_loop_iterations, par_loops, ppar_loops, pppar_loops):
        self.construct_simple_cfg()
        self.add_dummy_loops(num_dummy_loops)
        self.construct_cfg(par_loops, ppar_loops, pppar_loops)
        self.find_loops(self.lsg)
        i = 0
        while i < find_loop_iterations:
            self.find_loops(LoopStructureGraph())
            i += 1
        self.lsg.calculate_nesting_level()
        return self.lsg.num_loops()

    def construct_cfg(self, par_loops, ppar_loops, pppar_loops):
        n = 2
        parlooptrees = 0
        while parlooptrees < par_loops:
            self.cfg.create_node(n + 1)
            self.build_connect(2, n + 1)
            n = n + 1
            i = 0
            while i < ppar_loops:
                top = n
                n = self.build_straight(n, 1)
                j = 0
                while j < pppar_loops:
                    n = self.build_base_loop(n)
                    j += 1
                bottom = self.build_straight(n, 1)
                self.build_connect(n, top)
                n = bottom
                i += 1
            self.build_connect(n, 1)
            parlooptrees += 1

    def add_dummy_loops(self, num_dummy_loops):
        i = 0
        while i < num_dummy_loops:
            self.find_loops(self.lsg)
            i += 1

    def find_loops(self, loop_structure):
        finder = HavlakLoopFinder(self.cfg, loop_structure)
        finder.find_loops()

    def construct_simple_cfg(self):
        self.cfg.create_node(0)
        self.build_base_loop(0)
        self.cfg.create_node(1)
        self.build_connect(0, 2)


app = LoopTesterApp()
loops = app.main(1, 3, 10, 10, 5)
print(loops, app.cfg.num_nodes())
