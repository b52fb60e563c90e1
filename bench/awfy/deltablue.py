# DeltaBlue: an incremental one-way constraint solver, a chain of 100
# variables tied by equality constraints and a projection of 100 variables
# through scale constraints, edited and re-planned, 50 times: prints the sum
# of the values the tests check.
class Vector:
    def __init__(self):
        self.storage = [None] * 8
        self.first = 0
        self.last = 0

    def add(self, elem):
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
        return self.storage[self.first + index]

    def size(self):
        return self.last - self.first

    def remove_first(self):
        elem = self.storage[self.first]
        self.storage[self.first] = None
        self.first += 1
        return elem

    def remove(self, elem):
        kept = self.first
        i = self.first
        while i < self.last:
            value = self.storage[i]
            if value is not elem:
                self.storage[kept] = value
                kept += 1
            i += 1
        i = kept
        while i < self.last:
            self.storage[i] = None
            i += 1
        self.last = kept


class Strength:
    def __init__(self, value):
        self.value = value

    def stronger(self, other):
        return self.value < other.value

    def weaker(self, other):
        return self.value > other.value

    def weakest_of(self, other):
        return self if self.weaker(other) else other

    def next_weaker(self):
        return STRENGTHS[self.value + 1]


STRENGTHS = [Strength(i) for i in range(7)]
REQUIRED, STRONG_PREFERRED, PREFERRED, STRONG_DEFAULT, NORMAL, WEAK_DEFAULT, WEAKEST = STRENGTHS

NONE, FORWARD, BACKWARD = 0, 1, 2


class Constraint:
    def __init__(self, strength):
        self.strength = strength

    def add_constraint(self, planner):
        self.add_to_graph()
        planner.incremental_add(self)

    def satisfy(self, mark, planner):
        self.choose_method(mark)
        if not self.is_satisfied():
            if self.strength is REQUIRED:
                raise RuntimeError("could not satisfy a required constraint")
            return None
        self.mark_inputs(mark)
        out = self.output()
        overridden = out.determined_by
        if overridden is not None:
            overridden.mark_unsatisfied()
        out.determined_by = self
        if not planner.add_propagate(self, mark):
            raise RuntimeError("cycle encountered")
        out.mark = mark
        return overridden

    def destroy_constraint(self, planner):
        if self.is_satisfied():
            planner.incremental_remove(self)
        else:
            self.remove_from_graph()

    def is_input(self):
        return False


class UnaryConstraint(Constraint):
    def __init__(self, v, strength, planner):
        Constraint.__init__(self, strength)
        self.my_output = v
        self.satisfied = False
        self.add_constraint(planner)

    def add_to_graph(self):
        self.my_output.add_constraint(self)
        self.satisfied = False

    def choose_method(self, mark):
        self.satisfied = self.my_output.mark != mark and self.strength.stronger(self.my_output.walk_strength)

    def is_satisfied(self):
        return self.satisfied

    def mark_inputs(self, mark):
        pass

    def output(self):
        return self.my_output

    def recalculate(self):
        self.my_output.walk_strength = self.strength
        self.my_output.stay = not self.is_input()
        if self.my_output.stay:
            self.execute()

    def mark_unsatisfied(self):
        self.satisfied = False

    def inputs_known(self, mark):
        return True

    def remove_from_graph(self):
        if self.my_output is not None:
            self.my_output.remove_constraint(self)
        self.satisfied = False


class StayConstraint(UnaryConstraint):
    def execute(self):
        pass


class EditConstraint(UnaryConstraint):
    def is_input(self):
        return True

    def execute(self):
        pass


class BinaryConstraint(Constraint):
    def __init__(self, var1, var2, strength):
        Constraint.__init__(self, strength)
        self.v1 = var1
        self.v2 = var2
        self.direction = NONE

    def choose_method(self, mark):
        if self.v1.mark == mark:
            if self.v2.mark != mark and self.strength.stronger(self.v2.walk_strength):
                self.direction = FORWARD
            else:
                self.direction = NONE
        if self.v2.mark == mark:
            if self.v1.mark != mark and self.strength.stronger(self.v1.walk_strength):
                self.direction = BACKWARD
            else:
                self.direction = NONE
        if self.v1.walk_strength.weaker(self.v2.walk_strength):
            if self.strength.stronger(self.v1.walk_strength):
                self.direction = BACKWARD
            else:
                self.direction = NONE
        else:
            if self.strength.stronger(self.v2.walk_strength):
                self.direction = FORWARD
            else:
                self.direction = BACKWARD

    def add_to_graph(self):
        self.v1.add_constraint(self)
        self.v2.add_constraint(self)
        self.direction = NONE

    def is_satisfied(self):
        return self.direction != NONE

    def mark_inputs(self, mark):
        self.input().mark = mark

    def input(self):
        return self.v1 if self.direction == FORWARD else self.v2

    def output(self):
        return self.v2 if self.direction == FORWARD else self.v1

    def recalculate(self):
        ihn = self.input()
        out = self.output()
        out.walk_strength = self.strength.weakest_of(ihn.walk_strength)
        out.stay = ihn.stay
        if out.stay:
            self.execute()

    def mark_unsatisfied(self):
        self.direction = NONE

    def inputs_known(self, mark):
        i = self.input()
        return i.mark == mark or i.stay or i.determined_by is None

    def remove_from_graph(self):
        if self.v1 is not None:
            self.v1.remove_constraint(self)
        if self.v2 is not None:
            self.v2.remove_constraint(self)
        self.direction = NONE


class EqualityConstraint(BinaryConstraint):
    def __init__(self, var1, var2, strength, planner):
        BinaryConstraint.__init__(self, var1, var2, strength)
        self.add_constraint(planner)

    def execute(self):
        self.output().value = self.input().value


class ScaleConstraint(BinaryConstraint):
    def __init__(self, src, scale, offset, dest, strength, planner):
        BinaryConstraint.__init__(self, src, dest, strength)
        self.scale = scale
        self.offset = offset
        self.add_constraint(planner)

    def add_to_graph(self):
        BinaryConstraint.add_to_graph(self)
        self.scale.add_constraint(self)
        self.offset.add_constraint(self)

    def remove_from_graph(self):
        BinaryConstraint.remove_from_graph(self)
        if self.scale is not None:
            self.scale.remove_constraint(self)
        if self.offset is not None:
            self.offset.remove_constraint(self)

    def mark_inputs(self, mark):
        BinaryConstraint.mark_inputs(self, mark)
        self.scale.mark = mark
        self.offset.mark = mark

    def execute(self):
        if self.direction == FORWARD:
            self.v2.value = self.v1.value * self.scale.value + self.offset.value
        else:
            self.v1.value = (self.v2.value - self.offset.value) // self.scale.value

    def recalculate(self):
        ihn = self.input()
        out = self.output()
        out.walk_strength = self.strength.weakest_of(ihn.walk_strength)
        out.stay = ihn.stay and self.scale.stay and self.offset.stay
        if out.stay:
            self.execute()


class Variable:
    def __init__(self, value):
        self.value = value
        self.constraints = Vector()
        self.determined_by = None
        self.mark = 0
        self.walk_strength = WEAKEST
        self.stay = True

    def add_constraint(self, c):
        self.constraints.add(c)

    def remove_constraint(self, c):
        self.constraints.remove(c)
        if self.determined_by is c:
            self.determined_by = None


class Plan:
    def __init__(self):
        self.v = Vector()

    def add_constraint(self, c):
        self.v.add(c)

    def execute(self):
        i = 0
        while i < self.v.size():
            self.v.at(i).execute()
            i += 1


class Planner:
    def __init__(self):
        self.current_mark = 0

    def incremental_add(self, c):
        mark = self.new_mark()
        overridden = c.satisfy(mark, self)
        while overridden is not None:
            overridden = overridden.satisfy(mark, self)

    def incremental_remove(self, c):
        out = c.output()
        c.mark_unsatisfied()
        c.remove_from_graph()
        unsatisfied = self.remove_propagate_from(out)
        strength = REQUIRED
        while True:
            i = 0
            while i < unsatisfied.size():
                u = unsatisfied.at(i)
                if u.strength is strength:
                    self.incremental_add(u)
                i += 1
            strength = strength.next_weaker()
            if strength is WEAKEST:
                break

    def new_mark(self):
        self.current_mark += 1
        return self.current_mark

    def make_plan(self, sources):
        mark = self.new_mark()
        plan = Plan()
        todo = sources
        while todo.size() > 0:
            c = todo.remove_first()
            if c.output().mark != mark and c.inputs_known(mark):
                plan.add_constraint(c)
                c.output().mark = mark
                self.add_constraints_consuming_to(c.output(), todo)
        return plan

    def extract_plan_from_constraints(self, constraints):
        sources = Vector()
        i = 0
        while i < constraints.size():
            c = constraints.at(i)
            if c.is_input() and c.is_satisfied():
                sources.add(c)
            i += 1
        return self.make_plan(sources)

    def add_propagate(self, c, mark):
        todo = Vector()
        todo.add(c)
        while todo.size() > 0:
            d = todo.remove_first()
            if d.output().mark == mark:
                self.incremental_remove(c)
                return False
            d.recalculate()
            self.add_constraints_consuming_to(d.output(), todo)
        return True

    def remove_propagate_from(self, out):
        out.determined_by = None
        out.walk_strength = WEAKEST
        out.stay = True
        unsatisfied = Vector()
        todo = Vector()
        todo.add(out)
        while todo.size() > 0:
            v = todo.remove_first()
            i = 0
            while i < v.constraints.size():
                c = v.constraints.at(i)
                if not c.is_satisfied():
                    unsatisfied.add(c)
                i += 1
            determining = v.determined_by
            i = 0
            while i < v.constraints.size():
                next_c = v.constraints.at(i)
                if next_c is not determining and next_c.is_satisfied():
                    next_c.recalculate()
                    todo.add(next_c.output())
                i += 1
        return unsatisfied

    def add_constraints_consuming_to(self, v, coll):
        determining = v.determined_by
        cc = v.constraints
        i = 0
        while i < cc.size():
            c = cc.at(i)
            if c is not determining and c.is_satisfied():
                coll.add(c)
            i += 1

    def change(self, v, new_value):
        edit = EditConstraint(v, PREFERRED, self)
        edits = Vector()
        edits.add(edit)
        plan = self.extract_plan_from_constraints(edits)
        i = 0
        while i < 10:
            v.value = new_value
            plan.execute()
            i += 1
        edit.destroy_constraint(self)


def chain_test(n):
    """The sum of the last variable's values as the first is edited 0 .. 99."""
    planner = Planner()
    prev = first = last = None
    i = 0
    while i <= n:
        v = Variable(0)
        if prev is not None:
            EqualityConstraint(prev, v, REQUIRED, planner)
        if i == 0:
            first = v
        if i == n:
            last = v
        prev = v
        i += 1
    StayConstraint(last, STRONG_DEFAULT, planner)
    edit = EditConstraint(first, PREFERRED, planner)
    edits = Vector()
    edits.add(edit)
    plan = planner.extract_plan_from_constraints(edits)
    total = 0
    i = 0
    while i < 100:
        first.value = i
        plan.execute()
        total += last.value
        i += 1
    return total


def projection_test(n):
    """The sum of the values checked after four changes."""
    planner = Planner()
    scale = Variable(10)
    offset = Variable(1000)
    src = dst = None
    dests = Vector()
    i = 0
    while i < n:
        src = Variable(i)
        dst = Variable(i)
        dests.add(dst)
        StayConstraint(src, NORMAL, planner)
        ScaleConstraint(src, scale, offset, dst, REQUIRED, planner)
        i += 1
    planner.change(src, 17)
    total = dst.value
    planner.change(dst, 1050)
    total += src.value
    planner.change(scale, 5)
    i = 0
    while i < n - 1:
        total += dests.at(i).value
        i += 1
    planner.change(offset, 2000)
    i = 0
    while i < n - 1:
        total += dests.at(i).value
        i += 1
    return total


total = 0
for _ in range(50):
    total += chain_test(100)
    total += projection_test(100)
print(total)
