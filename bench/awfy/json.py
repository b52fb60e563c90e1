# Json: a JSON parser (recursive descent over the characters of the text,
# values as objects of a small class tree, object members found through a
# hash index table) parsing a 9 KB document of UI operations, 100 times:
# prints the sum of the operation counts and of the length of one string
# with escapes, from each parse.


class Vector:
    def __init__(self):
        self.storage = [None] * 8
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
        return self.storage[index]

    def size(self):
        return self.last


def string_hash(text):
    h = 0
    i = 0
    n = len(text)
    while i < n:
        h = (h * 31 + ord(text[i])) & 0xFFFFFF
        i += 1
    return h


class HashIndexTable:
    def __init__(self):
        self.hash_table = [0] * 32

    def add(self, name, index):
        slot = string_hash(name) & 31
        if index < 0xFF:
            self.hash_table[slot] = (index + 1) & 0xFF
        else:
            self.hash_table[slot] = 0

    def get(self, name):
        slot = string_hash(name) & 31
        return (self.hash_table[slot] & 0xFF) - 1


class JsonValue:
    def is_object(self):
        return False

    def is_array(self):
        return False

    def is_string(self):
        return False

    def as_object(self):
        raise RuntimeError("not an object")

    def as_array(self):
        raise RuntimeError("not an array")

    def as_string(self):
        raise RuntimeError("not a string")


class JsonArray(JsonValue):
    def __init__(self):
        self.values = Vector()

    def add(self, value):
        self.values.add(value)

    def size(self):
        return self.values.size()

    def get(self, index):
        return self.values.at(index)

    def is_array(self):
        return True

    def as_array(self):
        return self


class JsonObject(JsonValue):
    def __init__(self):
        self.names = Vector()
        self.values = Vector()
        self.table = HashIndexTable()

    def add(self, name, value):
        self.table.add(name, self.names.size())
        self.names.add(name)
        self.values.add(value)

    def get(self, name):
        index = self.index_of(name)
        if index == -1:
            return None
        return self.values.at(index)

    def index_of(self, name):
        index = self.table.get(name)
        if index != -1 and name == self.names.at(index):
            return index
        index = self.names.size() - 1
        while index >= 0:
            if name == self.names.at(index):
                return index
            index -= 1
        return -1

    def is_object(self):
        return True

    def as_object(self):
        return self


class JsonNumber(JsonValue):
    def __init__(self, string):
        self.string = string


class JsonString(JsonValue):
    def __init__(self, string):
        self.string = string

    def is_string(self):
        return True

    def as_string(self):
        return self.string


class JsonLiteral(JsonValue):
    def __init__(self, value):
        self.value = value


NULL = JsonLiteral("null")
TRUE = JsonLiteral("true")
FALSE = JsonLiteral("false")


class ParseException(Exception):
    pass


class JsonParser:
    def __init__(self, text):
        self.input = text
        self.length = len(text)
        self.index = 0
        self.line = 1
        self.column = 0
        self.current = 0
        self.capture_buffer = ""
        self.capture_start = -1

    def parse(self):
        self.read()
        self.skip_white_space()
        result = self.read_value()
        self.skip_white_space()
        if not self.is_end_of_text():
            raise ParseException("unexpected character")
        return result

    def read_value(self):
        c = self.current
        if c == 110:  # n
            return self.read_null()
        if c == 116:  # t
            return self.read_true()
        if c == 102:  # f
            return self.read_false()
        if c == 34:  # "
            return self.read_string()
        if c == 91:  # [
            return self.read_array()
        if c == 123:  # {
            return self.read_object()
        if c == 45 or (48 <= c <= 57):  # - 0-9
            return self.read_number()
        raise ParseException("expected a value")

    def read_array(self):
        self.read()
        array = JsonArray()
        self.skip_white_space()
        if self.read_char(93):  # ]
            return array
        while True:
            self.skip_white_space()
            array.add(self.read_value())
            self.skip_white_space()
            if not self.read_char(44):  # ,
                break
        if not self.read_char(93):
            raise ParseException("expected ',' or ']'")
        return array

    def read_object(self):
        self.read()
        obj = JsonObject()
        self.skip_white_space()
        if self.read_char(125):  # }
            return obj
        while True:
            self.skip_white_space()
            name = self.read_name()
            self.skip_white_space()
            if not self.read_char(58):  # :
                raise ParseException("expected ':'")
            self.skip_white_space()
            obj.add(name, self.read_value())
            self.skip_white_space()
            if not self.read_char(44):
                break
        if not self.read_char(125):
            raise ParseException("expected ',' or '}'")
        return obj

    def read_name(self):
        if self.current != 34:
            raise ParseException("expected a name")
        return self.read_string_internal()

    def read_null(self):
        self.read()
        self.read_required_char(117)  # u
        self.read_required_char(108)  # l
        self.read_required_char(108)
        return NULL

    def read_true(self):
        self.read()
        self.read_required_char(114)  # r
        self.read_required_char(117)  # u
        self.read_required_char(101)  # e
        return TRUE

    def read_false(self):
        self.read()
        self.read_required_char(97)  # a
        self.read_required_char(108)  # l
        self.read_required_char(115)  # s
        self.read_required_char(101)  # e
        return FALSE

    def read_required_char(self, ch):
        if not self.read_char(ch):
            raise ParseException("expected a letter of a literal")

    def read_string(self):
        return JsonString(self.read_string_internal())

    def read_string_internal(self):
        self.read()
        self.start_capture()
        while self.current != 34:
            if self.current == 92:  # backslash
                self.pause_capture()
                self.read_escape()
                self.start_capture()
            elif self.current < 32:
                raise ParseException("expected a valid string character")
            else:
                self.read()
        string = self.end_capture()
        self.read()
        return string

    def read_escape(self):
        self.read()
        c = self.current
        if c == 34:
            self.capture_buffer = self.capture_buffer + "\""
        elif c == 47:
            self.capture_buffer = self.capture_buffer + "/"
        elif c == 92:
            self.capture_buffer = self.capture_buffer + "\\"
        elif c == 98:
            self.capture_buffer = self.capture_buffer + "\b"
        elif c == 102:
            self.capture_buffer = self.capture_buffer + "\f"
        elif c == 110:
            self.capture_buffer = self.capture_buffer + "\n"
        elif c == 114:
            self.capture_buffer = self.capture_buffer + "\r"
        elif c == 116:
            self.capture_buffer = self.capture_buffer + "\t"
        else:
            raise ParseException("expected a valid escape sequence")
        self.read()

    def read_number(self):
        self.start_capture()
        self.read_char(45)  # -
        first_digit = self.current
        if not self.read_digit():
            raise ParseException("expected a digit")
        if first_digit != 48:
            while self.read_digit():
                pass
        self.read_fraction()
        self.read_exponent()
        return JsonNumber(self.end_capture())

    def read_fraction(self):
        if not self.read_char(46):  # .
            return False
        if not self.read_digit():
            raise ParseException("expected a digit")
        while self.read_digit():
            pass
        return True

    def read_exponent(self):
        if not self.read_char(101) and not self.read_char(69):  # e E
            return False
        if not self.read_char(43):  # +
            self.read_char(45)
        if not self.read_digit():
            raise ParseException("expected a digit")
        while self.read_digit():
            pass
        return True

    def read_char(self, ch):
        if self.current != ch:
            return False
        self.read()
        return True

    def read_digit(self):
        if not self.is_digit():
            return False
        self.read()
        return True

    def skip_white_space(self):
        while self.is_white_space():
            self.read()

    def read(self):
        if self.current == 10:
            self.line += 1
            self.column = 0
        else:
            self.column += 1
        if self.index < self.length:
            self.current = ord(self.input[self.index])
        else:
            self.current = -1
        self.index += 1

    def start_capture(self):
        self.capture_start = self.index - 1

    def pause_capture(self):
        self.capture_buffer = self.capture_buffer + self.input[self.capture_start:self.index - 1]
        self.capture_start = -1

    def end_capture(self):
        captured = self.input[self.capture_start:self.index - 1]
        if len(self.capture_buffer) > 0:
            captured = self.capture_buffer + captured
            self.capture_buffer = ""
        self.capture_start = -1
        return captured

    def is_white_space(self):
        c = self.current
        return c == 32 or c == 9 or c == 10 or c == 13

    def is_digit(self):
        return 48 <= self.current <= 57

    def is_end_of_text(self):
        return self.current == -1


TEXT = r'{"head":{"requestCounter":4,"message":"ok","version":2.0},"operations":[["create","w167","rwt.widgets.Label",{"parent":"w2","style":["NONE"],"bounds":[404,49,75,549],"tabIndex":-4,"visibility":false,"text":"Item \"0\" / path\\0","font":[["Verdana","Lucida Sans","Arial"],10,false,true],"background":[255,255,255,255],"scale":1.5,"ratio":-0.0}],["set","w189",{"activeControl":"w1","enabled":false,"customVariant":"variant_1","toolTip":"line one\nline two","cursor":null}],["listen","w300",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w31","setFocus",{"items":[0,1,2],"weights":[0.25,100.0,30.0,-0.0]}],["create","w261","rwt.widgets.Label",{"parent":"w2","style":["NONE","BORDER"],"bounds":[38,88,445,429],"tabIndex":-3,"visibility":false,"text":"Item \"4\" / path\\4","font":[["Verdana","Lucida Sans","Arial"],14,false,true],"background":null,"scale":2.0,"ratio":-0.01}],["set","w125",{"activeControl":"w5","enabled":false,"customVariant":"variant_5","toolTip":"line one\nline two","cursor":null}],["listen","w48",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w284","setFocus",{"items":[],"weights":[0.25,100.0,30.0,-0.0]}],["create","w219","rwt.widgets.Composite",{"parent":"w2","style":["NONE","BORDER"],"bounds":[846,579,127,229],"tabIndex":-19,"visibility":false,"text":"Item \"8\" / path\\8","font":[["Verdana","Lucida Sans","Arial"],13,false,true],"background":null,"scale":2.5,"ratio":-0.02}],["set","w33",{"activeControl":"w9","enabled":true,"customVariant":"variant_9","toolTip":"line one\nline two","cursor":null}],["listen","w297",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w301","setFocus",{"items":[0,1,2,3],"weights":[0.25,100.0,30.0,-0.0]}],["create","w205","rwt.widgets.Composite",{"parent":"w2","style":["NONE"],"bounds":[999,226,48,571],"tabIndex":-5,"visibility":false,"text":"Item \"12\" / path\\12","font":[["Verdana","Lucida Sans","Arial"],12,false,true],"background":null,"scale":3.0,"ratio":-0.03}],["set","w150",{"activeControl":"w13","enabled":false,"customVariant":"variant_13","toolTip":"line one\nline two","cursor":null}],["listen","w216",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w75","setFocus",{"items":[0],"weights":[0.25,100.0,30.0,-0.0]}],["create","w278","rwt.widgets.Composite",{"parent":"w2","style":["NONE","BORDER"],"bounds":[584,315,574,186],"tabIndex":-4,"visibility":false,"text":"Item \"16\" / path\\16","font":[["Verdana","Lucida Sans","Arial"],11,false,true],"background":null,"scale":3.5,"ratio":-0.04}],["set","w299",{"activeControl":"w17","enabled":false,"customVariant":"variant_17","toolTip":"line one\nline two","cursor":null}],["listen","w294",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w329","setFocus",{"items":[0,1,2,3,4],"weights":[0.25,100.0,30.0,-0.0]}],["create","w98","rwt.widgets.Button",{"parent":"w2","style":["NONE","BORDER"],"bounds":[99,560,730,65],"tabIndex":-19,"visibility":false,"text":"Item \"20\" / path\\20","font":[["Verdana","Lucida Sans","Arial"],10,false,true],"background":[255,255,255,255],"scale":4.0,"ratio":-0.05}],["set","w32",{"activeControl":"w21","enabled":true,"customVariant":"variant_21","toolTip":"line one\nline two","cursor":null}],["listen","w318",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w107","setFocus",{"items":[0,1],"weights":[0.25,100.0,30.0,-0.0]}],["create","w256","rwt.widgets.Grid",{"parent":"w2","style":["NONE"],"bounds":[437,321,477,465],"tabIndex":-12,"visibility":false,"text":"Item \"24\" / path\\24","font":[["Verdana","Lucida Sans","Arial"],14,false,true],"background":null,"scale":4.5,"ratio":-0.06}],["set","w155",{"activeControl":"w25","enabled":false,"customVariant":"variant_25","toolTip":"line one\nline two","cursor":null}],["listen","w129",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w94","setFocus",{"items":[0,1,2,3,4,5],"weights":[0.25,100.0,30.0,-0.0]}],["create","w359","rwt.widgets.Label",{"parent":"w2","style":["NONE","BORDER"],"bounds":[83,588,308,538],"tabIndex":-16,"visibility":false,"text":"Item \"28\" / path\\28","font":[["Verdana","Lucida Sans","Arial"],13,false,true],"background":null,"scale":5.0,"ratio":-0.07}],["set","w177",{"activeControl":"w29","enabled":false,"customVariant":"variant_29","toolTip":"line one\nline two","cursor":null}],["listen","w375",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w231","setFocus",{"items":[0,1,2],"weights":[0.25,100.0,30.0,-0.0]}],["create","w149","rwt.widgets.Grid",{"parent":"w2","style":["NONE","BORDER"],"bounds":[74,120,525,429],"tabIndex":-6,"visibility":false,"text":"Item \"32\" / path\\32","font":[["Verdana","Lucida Sans","Arial"],12,false,true],"background":null,"scale":5.5,"ratio":-0.08}],["set","w389",{"activeControl":"w33","enabled":true,"customVariant":"variant_33","toolTip":"line one\nline two","cursor":null}],["listen","w177",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w79","setFocus",{"items":[],"weights":[0.25,100.0,30.0,-0.0]}],["create","w252","rwt.widgets.Text",{"parent":"w2","style":["NONE"],"bounds":[40,79,783,572],"tabIndex":-19,"visibility":false,"text":"Item \"36\" / path\\36","font":[["Verdana","Lucida Sans","Arial"],11,false,true],"background":null,"scale":6.0,"ratio":-0.09}],["set","w162",{"activeControl":"w37","enabled":false,"customVariant":"variant_37","toolTip":"line one\nline two","cursor":null}],["listen","w176",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w357","setFocus",{"items":[0,1,2,3],"weights":[0.25,100.0,30.0,-0.0]}],["create","w181","rwt.widgets.Grid",{"parent":"w2","style":["NONE","BORDER"],"bounds":[508,593,817,468],"tabIndex":-3,"visibility":false,"text":"Item \"40\" / path\\40","font":[["Verdana","Lucida Sans","Arial"],10,false,true],"background":[255,255,255,255],"scale":6.5,"ratio":-0.1}],["set","w49",{"activeControl":"w41","enabled":false,"customVariant":"variant_41","toolTip":"line one\nline two","cursor":null}],["listen","w140",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w244","setFocus",{"items":[0],"weights":[0.25,100.0,30.0,-0.0]}],["create","w358","rwt.widgets.Composite",{"parent":"w2","style":["NONE","BORDER"],"bounds":[62,317,663,457],"tabIndex":-10,"visibility":false,"text":"Item \"44\" / path\\44","font":[["Verdana","Lucida Sans","Arial"],14,false,true],"background":null,"scale":7.0,"ratio":-0.11}],["set","w368",{"activeControl":"w45","enabled":true,"customVariant":"variant_45","toolTip":"line one\nline two","cursor":null}],["listen","w199",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w344","setFocus",{"items":[0,1,2,3,4],"weights":[0.25,100.0,30.0,-0.0]}],["create","w179","rwt.widgets.Composite",{"parent":"w2","style":["NONE"],"bounds":[963,472,364,173],"tabIndex":-4,"visibility":false,"text":"Item \"48\" / path\\48","font":[["Verdana","Lucida Sans","Arial"],13,false,true],"background":null,"scale":7.5,"ratio":-0.12}],["set","w254",{"activeControl":"w49","enabled":false,"customVariant":"variant_49","toolTip":"line one\nline two","cursor":null}],["listen","w32",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w113","setFocus",{"items":[0,1],"weights":[0.25,100.0,30.0,-0.0]}],["create","w395","rwt.widgets.Button",{"parent":"w2","style":["NONE","BORDER"],"bounds":[132,253,408,401],"tabIndex":-16,"visibility":false,"text":"Item \"52\" / path\\52","font":[["Verdana","Lucida Sans","Arial"],12,false,true],"background":null,"scale":8.0,"ratio":-0.13}],["set","w43",{"activeControl":"w53","enabled":false,"customVariant":"variant_53","toolTip":"line one\nline two","cursor":null}],["listen","w87",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w231","setFocus",{"items":[0,1,2,3,4,5],"weights":[0.25,100.0,30.0,-0.0]}],["create","w207","rwt.widgets.Grid",{"parent":"w2","style":["NONE","BORDER"],"bounds":[284,140,839,441],"tabIndex":-18,"visibility":false,"text":"Item \"56\" / path\\56","font":[["Verdana","Lucida Sans","Arial"],11,false,true],"background":null,"scale":8.5,"ratio":-0.14}],["set","w144",{"activeControl":"w57","enabled":true,"customVariant":"variant_57","toolTip":"line one\nline two","cursor":null}],["listen","w363",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w214","setFocus",{"items":[0,1,2],"weights":[0.25,100.0,30.0,-0.0]}],["create","w185","rwt.widgets.Text",{"parent":"w2","style":["NONE"],"bounds":[980,236,155,85],"tabIndex":-6,"visibility":false,"text":"Item \"60\" / path\\60","font":[["Verdana","Lucida Sans","Arial"],10,false,true],"background":[255,255,255,255],"scale":9.0,"ratio":-0.15}],["set","w79",{"activeControl":"w61","enabled":false,"customVariant":"variant_61","toolTip":"line one\nline two","cursor":null}],["listen","w120",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w339","setFocus",{"items":[],"weights":[0.25,100.0,30.0,-0.0]}]]}'


def benchmark():
    result = JsonParser(TEXT).parse()
    if not result.is_object():
        return -1
    root = result.as_object()
    if not root.get("head").is_object():
        return -1
    if not root.get("operations").is_array():
        return -1
    operations = root.get("operations").as_array()
    text = operations.get(0).as_array().get(3).as_object().get("text").as_string()
    return operations.size() + len(text)


total = 0
for _ in range(100):
    total += benchmark()
print(total)
