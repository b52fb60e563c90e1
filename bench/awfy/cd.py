# CD: collision detection between aircraft moving over frames (a voxel map
# of the motions kept in red-black trees, then each pair of motions in a
# shared voxel tested for an intersection), 50 aircraft over 200 frames,
# once: prints the total collisions found.
import math

MIN_X = 0.0
MIN_Y = 0.0
MAX_X = 1000.0
MAX_Y = 1000.0
MIN_Z = 0.0
MAX_Z = 10.0
PROXIMITY_RADIUS = 1.0
GOOD_VOXEL_SIZE = PROXIMITY_RADIUS * 2.0


class Vector:
    def __init__(self):
        self.storage = [None] * 8
        self.last = 0

    def append(self, elem):
        if self.last == len(self.storage):
            grown = [None] * (2 * len(self.storage))
            i = 0
            while i < self.last:
                grown[i] = self.storage[i]
                i += 1
            self.storage = grown
        self.storage[self.last] = elem
        self.last += 1

    def at(self, index):
        return self.storage[index]

    def size(self):
        return self.last


def compare_numbers(a, b):
    if a == b:
        return 0
    if a < b:
        return -1
    if a > b:
        return 1
    if a == a:  # NaN orders below the numbers
        return 1
    return -1


class Vector2D:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def plus(self, other):
        return Vector2D(self.x + other.x, self.y + other.y)

    def minus(self, other):
        return Vector2D(self.x - other.x, self.y - other.y)

    def compare_to(self, other):
        result = compare_numbers(self.x, other.x)
        if result != 0:
            return result
        return compare_numbers(self.y, other.y)


class Vector3D:
    def __init__(self, x, y, z):
        self.x = x
        self.y = y
        self.z = z

    def plus(self, other):
        return Vector3D(self.x + other.x, self.y + other.y, self.z + other.z)

    def minus(self, other):
        return Vector3D(self.x - other.x, self.y - other.y, self.z - other.z)

    def dot(self, other):
        return self.x * other.x + self.y * other.y + self.z * other.z

    def squared_magnitude(self):
        return self.dot(self)

    def magnitude(self):
        return math.sqrt(self.squared_magnitude())

    def times(self, amount):
        return Vector3D(self.x * amount, self.y * amount, self.z * amount)


class CallSign:
    def __init__(self, value):
        self.value = value

    def compare_to(self, other):
        if self.value == other.value:
            return 0
        if self.value < other.value:
            return -1
        return 1


class Node:
    def __init__(self, key, value):
        self.key = key
        self.value = value
        self.left = None
        self.right = None
        self.parent = None
        self.red = True

    def successor(self):
        x = self
        if x.right is not None:
            return tree_minimum(x.right)
        y = x.parent
        while y is not None and x is y.right:
            x = y
            y = y.parent
        return y


def tree_minimum(x):
    current = x
    while current.left is not None:
        current = current.left
    return current


class RedBlackTree:
    """A map of keys with compare_to; put answers the value replaced."""

    def __init__(self):
        self.root = None

    def put(self, key, value):
        y = None
        x = self.root
        while x is not None:
            y = x
            comparison = key.compare_to(x.key)
            if comparison < 0:
                x = x.left
            elif comparison > 0:
                x = x.right
            else:
                old_value = x.value
                x.value = value
                return old_value
        z = Node(key, value)
        z.parent = y
        if y is None:
            self.root = z
        elif key.compare_to(y.key) < 0:
            y.left = z
        else:
            y.right = z
        x = z
        while x is not self.root and x.parent.red:
            if x.parent is x.parent.parent.left:
                y = x.parent.parent.right
                if y is not None and y.red:
                    x.parent.red = False
                    y.red = False
                    x.parent.parent.red = True
                    x = x.parent.parent
                else:
                    if x is x.parent.right:
                        x = x.parent
                        self.left_rotate(x)
                    x.parent.red = False
                    x.parent.parent.red = True
                    self.right_rotate(x.parent.parent)
            else:
                y = x.parent.parent.left
                if y is not None and y.red:
                    x.parent.red = False
                    y.red = False
                    x.parent.parent.red = True
                    x = x.parent.parent
                else:
                    if x is x.parent.left:
                        x = x.parent
                        self.right_rotate(x)
                    x.parent.red = False
                    x.parent.parent.red = True
                    self.left_rotate(x.parent.parent)
        self.root.red = False
        return None

    def get(self, key):
        current = self.root
        while current is not None:
            comparison = key.compare_to(current.key)
            if comparison == 0:
                return current.value
            if comparison < 0:
                current = current.left
            else:
                current = current.right
        return None

    def first(self):
        if self.root is None:
            return None
        return tree_minimum(self.root)

    def left_rotate(self, x):
        y = x.right
        x.right = y.left
        if y.left is not None:
            y.left.parent = x
        y.parent = x.parent
        if x.parent is None:
            self.root = y
        elif x is x.parent.left:
            x.parent.left = y
        else:
            x.parent.right = y
        y.left = x
        x.parent = y

    def right_rotate(self, y):
        x = y.left
        y.left = x.right
        if x.right is not None:
            x.right.parent = y
        x.parent = y.parent
        if y.parent is None:
            self.root = x
        elif y is y.parent.left:
            y.parent.left = x
        else:
            y.parent.right = x
        x.right = y
        y.parent = x


class Aircraft:
    def __init__(self, callsign, position):
        self.callsign = callsign
        self.position = position


class Collision:
    def __init__(self, aircraft_a, aircraft_b, position):
        self.aircraft_a = aircraft_a
        self.aircraft_b = aircraft_b
        self.position = position


class Motion:
    def __init__(self, callsign, pos_one, pos_two):
        self.callsign = callsign
        self.pos_one = pos_one
        self.pos_two = pos_two

    def delta(self):
        return self.pos_two.minus(self.pos_one)

    def find_intersection(self, other):
        init1 = self.pos_one
        init2 = other.pos_one
        vec1 = self.delta()
        vec2 = other.delta()
        radius = PROXIMITY_RADIUS
        a = vec2.minus(vec1).squared_magnitude()
        if a != 0.0:
            b = 2.0 * (init1.x * vec1.x - init1.x * vec2.x - init2.x * vec1.x + init2.x * vec2.x
                       + init1.y * vec1.y - init1.y * vec2.y - init2.y * vec1.y + init2.y * vec2.y
                       + init1.z * vec1.z - init1.z * vec2.z - init2.z * vec1.z + init2.z * vec2.z)
            c = (-radius * radius + (init2.x - init1.x) * (init2.x - init1.x)
                 + (init2.y - init1.y) * (init2.y - init1.y)
                 + (init2.z - init1.z) * (init2.z - init1.z))
            discr = b * b - 4.0 * a * c
            if discr < 0.0:
                return None
            v1 = (-b - math.sqrt(discr)) / (2.0 * a)
            v2 = (-b + math.sqrt(discr)) / (2.0 * a)
            if v1 <= v2 and ((v1 <= 1.0 and 1.0 <= v2) or (v1 <= 0.0 and 0.0 <= v2)
                             or (0.0 <= v1 and v2 <= 1.0)):
                if v1 <= 0.0:
                    v = 0.0
                else:
                    v = v1
                result1 = init1.plus(vec1.times(v))
                result2 = init2.plus(vec2.times(v))
                result = result1.plus(result2).times(0.5)
                if (result.x >= MIN_X and result.x <= MAX_X and result.y >= MIN_Y and result.y <= MAX_Y
                        and result.z >= MIN_Z and result.z <= MAX_Z):
                    return result
            return None
        dist = init2.minus(init1).magnitude()
        if dist <= radius:
            return init1.plus(init2).times(0.5)
        return None


HORIZONTAL = Vector2D(GOOD_VOXEL_SIZE, 0.0)
VERTICAL = Vector2D(0.0, GOOD_VOXEL_SIZE)


class CollisionDetector:
    def __init__(self):
        self.state = RedBlackTree()

    def handle_new_frame(self, frame):
        motions = Vector()
        seen = RedBlackTree()
        i = 0
        while i < frame.size():
            aircraft = frame.at(i)
            old_position = self.state.put(aircraft.callsign, aircraft.position)
            new_position = aircraft.position
            seen.put(aircraft.callsign, True)
            if old_position is None:
                old_position = new_position
            motions.append(Motion(aircraft.callsign, old_position, new_position))
            i += 1
        to_remove = Vector()
        node = self.state.first()
        while node is not None:
            if seen.get(node.key) is None:
                to_remove.append(node.key)
            node = node.successor()
        if to_remove.size() > 0:
            raise RuntimeError("an aircraft left: removal is not written")
        all_reduced = self.reduce_collision_set(motions)
        collisions = Vector()
        k = 0
        while k < all_reduced.size():
            reduced = all_reduced.at(k)
            i = 0
            while i < reduced.size():
                motion1 = reduced.at(i)
                j = i + 1
                while j < reduced.size():
                    motion2 = reduced.at(j)
                    collision = motion1.find_intersection(motion2)
                    if collision is not None:
                        collisions.append(Collision(motion1.callsign, motion2.callsign, collision))
                    j += 1
                i += 1
            k += 1
        return collisions

    def is_in_voxel(self, voxel, motion):
        """Whether the motion passes through the voxel; a coordinate that does
        not change is tested as a point (the bounds' divisions would be by 0)."""
        if voxel.x > MAX_X or voxel.x < MIN_X or voxel.y > MAX_Y or voxel.y < MIN_Y:
            return False
        init = motion.pos_one
        fin = motion.pos_two
        v_s = GOOD_VOXEL_SIZE
        r = PROXIMITY_RADIUS / 2.0
        v_x = voxel.x
        x0 = init.x
        xv = fin.x - init.x
        v_y = voxel.y
        y0 = init.y
        yv = fin.y - init.y
        if xv == 0.0:
            if not (v_x <= x0 + r and x0 - r <= v_x + v_s):
                return False
        else:
            low_x = (v_x - r - x0) / xv
            high_x = (v_x + v_s + r - x0) / xv
            if xv < 0.0:
                tmp = low_x
                low_x = high_x
                high_x = tmp
            if not ((low_x <= 1.0 and 1.0 <= high_x) or (low_x <= 0.0 and 0.0 <= high_x)
                    or (0.0 <= low_x and high_x <= 1.0)):
                return False
        if yv == 0.0:
            return v_y <= y0 + r and y0 - r <= v_y + v_s
        low_y = (v_y - r - y0) / yv
        high_y = (v_y + v_s + r - y0) / yv
        if yv < 0.0:
            tmp = low_y
            low_y = high_y
            high_y = tmp
        return ((low_y <= 1.0 and 1.0 <= high_y) or (low_y <= 0.0 and 0.0 <= high_y)
                or (0.0 <= low_y and high_y <= 1.0))

    def put_into_map(self, voxel_map, voxel, motion):
        array = voxel_map.get(voxel)
        if array is None:
            array = Vector()
            voxel_map.put(voxel, array)
        array.append(motion)

    def recurse(self, voxel_map, seen, next_voxel, motion):
        if not self.is_in_voxel(next_voxel, motion):
            return
        if seen.put(next_voxel, True) is not None:
            return
        self.put_into_map(voxel_map, next_voxel, motion)
        self.recurse(voxel_map, seen, next_voxel.minus(HORIZONTAL), motion)
        self.recurse(voxel_map, seen, next_voxel.plus(HORIZONTAL), motion)
        self.recurse(voxel_map, seen, next_voxel.minus(VERTICAL), motion)
        self.recurse(voxel_map, seen, next_voxel.plus(VERTICAL), motion)
        self.recurse(voxel_map, seen, next_voxel.minus(HORIZONTAL).minus(VERTICAL), motion)
        self.recurse(voxel_map, seen, next_voxel.minus(HORIZONTAL).plus(VERTICAL), motion)
        self.recurse(voxel_map, seen, next_voxel.plus(HORIZONTAL).minus(VERTICAL), motion)
        self.recurse(voxel_map, seen, next_voxel.plus(HORIZONTAL).plus(VERTICAL), motion)

    def reduce_collision_set(self, motions):
        voxel_map = RedBlackTree()
        i = 0
        while i < motions.size():
            self.draw_motion_on_voxel_map(voxel_map, motions.at(i))
            i += 1
        result = Vector()
        node = voxel_map.first()
        while node is not None:
            if node.value.size() > 1:
                result.append(node.value)
            node = node.successor()
        return result

    def voxel_hash(self, position):
        x_div = int(position.x / GOOD_VOXEL_SIZE)
        y_div = int(position.y / GOOD_VOXEL_SIZE)
        x = GOOD_VOXEL_SIZE * x_div
        y = GOOD_VOXEL_SIZE * y_div
        if position.x < 0:
            x -= GOOD_VOXEL_SIZE
        if position.y < 0:
            y -= GOOD_VOXEL_SIZE
        return Vector2D(x, y)

    def draw_motion_on_voxel_map(self, voxel_map, motion):
        seen = RedBlackTree()
        self.recurse(voxel_map, seen, self.voxel_hash(motion.pos_one), motion)


class Simulator:
    def __init__(self, num_aircraft):
        self.aircraft = Vector()
        i = 0
        while i < num_aircraft:
            self.aircraft.append(CallSign(i))
            i += 1

    def simulate(self, time):
        frame = Vector()
        i = 0
        while i < self.aircraft.size():
            frame.append(Aircraft(self.aircraft.at(i), Vector3D(time, math.cos(time) * 2.0 + i * 3.0, 10.0)))
            frame.append(Aircraft(self.aircraft.at(i + 1), Vector3D(time, math.sin(time) * 2.0 + i * 3.0, 10.0)))
            i += 2
        return frame


def benchmark(num_aircraft):
    num_frames = 200
    simulator = Simulator(num_aircraft)
    detector = CollisionDetector()
    actual_collisions = 0
    i = 0
    while i < num_frames:
        time = i / 10.0
        collisions = detector.handle_new_frame(simulator.simulate(time))
        actual_collisions += collisions.size()
        i += 1
    return actual_collisions


total = 0
for _ in range(1):
    total += benchmark(50)
print(total)
