-- Json: a JSON parser (recursive descent over the characters of the text,
-- values as objects of a small class tree, object members found through a
-- hash index table) parsing a 9 KB document of UI operations, 100 times:
-- prints the sum of the operation counts and of the length of one string
-- with escapes, from each parse.
local function class(base)
  local c = {}
  c.__index = c
  if base then setmetatable(c, {__index = base}) end
  return c
end

local Vector = class()

function Vector.new()
  local storage = {}
  for i = 1, 8 do storage[i] = false end
  return setmetatable({storage = storage, capacity = 8, last = 0}, Vector)
end

function Vector:add(elem)
  if self.last == self.capacity then
    local grown = {}
    for i = 1, 2 * self.capacity do grown[i] = false end
    local i = 0
    while i < self.last do
      grown[i + 1] = self.storage[i + 1]
      i = i + 1
    end
    self.storage = grown
    self.capacity = 2 * self.capacity
  end
  self.storage[self.last + 1] = elem
  self.last = self.last + 1
end

function Vector:at(index) return self.storage[index + 1] end
function Vector:size() return self.last end

local function stringHash(text)
  local h = 0
  local i = 1
  local n = #text
  while i <= n do
    h = (h * 31 + string.byte(text, i)) & 0xFFFFFF
    i = i + 1
  end
  return h
end

local HashIndexTable = class()

function HashIndexTable.new()
  local t = {}
  for i = 1, 32 do t[i] = 0 end
  return setmetatable({hashTable = t}, HashIndexTable)
end

function HashIndexTable:add(name, index)
  local slot = stringHash(name) & 31
  if index < 0xFF then
    self.hashTable[slot + 1] = (index + 1) & 0xFF
  else
    self.hashTable[slot + 1] = 0
  end
end

function HashIndexTable:get(name)
  local slot = stringHash(name) & 31
  return (self.hashTable[slot + 1] & 0xFF) - 1
end

local JsonValue = class()
function JsonValue:isObject() return false end
function JsonValue:isArray() return false end
function JsonValue:isString() return false end
function JsonValue:asObject() error("not an object") end
function JsonValue:asArray() error("not an array") end
function JsonValue:asString() error("not a string") end

local JsonArray = class(JsonValue)
function JsonArray.new() return setmetatable({values = Vector.new()}, JsonArray) end
function JsonArray:add(value) self.values:add(value) end
function JsonArray:size() return self.values:size() end
function JsonArray:get(index) return self.values:at(index) end
function JsonArray:isArray() return true end
function JsonArray:asArray() return self end

local JsonObject = class(JsonValue)

function JsonObject.new()
  return setmetatable({names = Vector.new(), values = Vector.new(), table = HashIndexTable.new()}, JsonObject)
end

function JsonObject:add(name, value)
  self.table:add(name, self.names:size())
  self.names:add(name)
  self.values:add(value)
end

function JsonObject:get(name)
  local index = self:indexOf(name)
  if index == -1 then return nil end
  return self.values:at(index)
end

function JsonObject:indexOf(name)
  local index = self.table:get(name)
  if index ~= -1 and name == self.names:at(index) then return index end
  index = self.names:size() - 1
  while index >= 0 do
    if name == self.names:at(index) then return index end
    index = index - 1
  end
  return -1
end

function JsonObject:isObject() return true end
function JsonObject:asObject() return self end

local JsonNumber = class(JsonValue)
function JsonNumber.new(string) return setmetatable({string = string}, JsonNumber) end

local JsonString = class(JsonValue)
function JsonString.new(string) return setmetatable({string = string}, JsonString) end
function JsonString:isString() return true end
function JsonString:asString() return self.string end

local JsonLiteral = class(JsonValue)
function JsonLiteral.new(value) return setmetatable({value = value}, JsonLiteral) end

local NULL = JsonLiteral.new("null")
local TRUE = JsonLiteral.new("true")
local FALSE = JsonLiteral.new("false")

local JsonParser = class()

function JsonParser.new(text)
  return setmetatable({input = text, length = #text, index = 0, line = 1, column = 0,
                       current = 0, captureBuffer = "", captureStart = -1}, JsonParser)
end

function JsonParser:parse()
  self:read()
  self:skipWhiteSpace()
  local result = self:readValue()
  self:skipWhiteSpace()
  if not self:isEndOfText() then error("unexpected character") end
  return result
end

function JsonParser:readValue()
  local c = self.current
  if c == 110 then return self:readNull() end            -- n
  if c == 116 then return self:readTrue() end            -- t
  if c == 102 then return self:readFalse() end           -- f
  if c == 34 then return self:readString() end           -- "
  if c == 91 then return self:readArray() end            -- [
  if c == 123 then return self:readObject() end          -- {
  if c == 45 or (c >= 48 and c <= 57) then return self:readNumber() end
  error("expected a value")
end

function JsonParser:readArray()
  self:read()
  local array = JsonArray.new()
  self:skipWhiteSpace()
  if self:readChar(93) then return array end             -- ]
  repeat
    self:skipWhiteSpace()
    array:add(self:readValue())
    self:skipWhiteSpace()
  until not self:readChar(44)                            -- ,
  if not self:readChar(93) then error("expected ',' or ']'") end
  return array
end

function JsonParser:readObject()
  self:read()
  local object = JsonObject.new()
  self:skipWhiteSpace()
  if self:readChar(125) then return object end           -- }
  repeat
    self:skipWhiteSpace()
    local name = self:readName()
    self:skipWhiteSpace()
    if not self:readChar(58) then error("expected ':'") end
    self:skipWhiteSpace()
    object:add(name, self:readValue())
    self:skipWhiteSpace()
  until not self:readChar(44)
  if not self:readChar(125) then error("expected ',' or '}'") end
  return object
end

function JsonParser:readName()
  if self.current ~= 34 then error("expected a name") end
  return self:readStringInternal()
end

function JsonParser:readNull()
  self:read()
  self:readRequiredChar(117)
  self:readRequiredChar(108)
  self:readRequiredChar(108)
  return NULL
end

function JsonParser:readTrue()
  self:read()
  self:readRequiredChar(114)
  self:readRequiredChar(117)
  self:readRequiredChar(101)
  return TRUE
end

function JsonParser:readFalse()
  self:read()
  self:readRequiredChar(97)
  self:readRequiredChar(108)
  self:readRequiredChar(115)
  self:readRequiredChar(101)
  return FALSE
end

function JsonParser:readRequiredChar(ch)
  if not self:readChar(ch) then error("expected a letter of a literal") end
end

function JsonParser:readString()
  return JsonString.new(self:readStringInternal())
end

function JsonParser:readStringInternal()
  self:read()
  self:startCapture()
  while self.current ~= 34 do
    if self.current == 92 then
      self:pauseCapture()
      self:readEscape()
      self:startCapture()
    elseif self.current < 32 then
      error("expected a valid string character")
    else
      self:read()
    end
  end
  local string = self:endCapture()
  self:read()
  return string
end

function JsonParser:readEscape()
  self:read()
  local c = self.current
  if c == 34 then
    self.captureBuffer = self.captureBuffer .. "\""
  elseif c == 47 then
    self.captureBuffer = self.captureBuffer .. "/"
  elseif c == 92 then
    self.captureBuffer = self.captureBuffer .. "\\"
  elseif c == 98 then
    self.captureBuffer = self.captureBuffer .. "\b"
  elseif c == 102 then
    self.captureBuffer = self.captureBuffer .. "\f"
  elseif c == 110 then
    self.captureBuffer = self.captureBuffer .. "\n"
  elseif c == 114 then
    self.captureBuffer = self.captureBuffer .. "\r"
  elseif c == 116 then
    self.captureBuffer = self.captureBuffer .. "\t"
  else
    error("expected a valid escape sequence")
  end
  self:read()
end

function JsonParser:readNumber()
  self:startCapture()
  self:readChar(45)
  local firstDigit = self.current
  if not self:readDigit() then error("expected a digit") end
  if firstDigit ~= 48 then
    while self:readDigit() do end
  end
  self:readFraction()
  self:readExponent()
  return JsonNumber.new(self:endCapture())
end

function JsonParser:readFraction()
  if not self:readChar(46) then return false end
  if not self:readDigit() then error("expected a digit") end
  while self:readDigit() do end
  return true
end

function JsonParser:readExponent()
  if not self:readChar(101) and not self:readChar(69) then return false end
  if not self:readChar(43) then self:readChar(45) end
  if not self:readDigit() then error("expected a digit") end
  while self:readDigit() do end
  return true
end

function JsonParser:readChar(ch)
  if self.current ~= ch then return false end
  self:read()
  return true
end

function JsonParser:readDigit()
  if not self:isDigit() then return false end
  self:read()
  return true
end

function JsonParser:skipWhiteSpace()
  while self:isWhiteSpace() do self:read() end
end

function JsonParser:read()
  if self.current == 10 then
    self.line = self.line + 1
    self.column = 0
  else
    self.column = self.column + 1
  end
  if self.index < self.length then
    self.current = string.byte(self.input, self.index + 1)
  else
    self.current = -1
  end
  self.index = self.index + 1
end

function JsonParser:startCapture() self.captureStart = self.index - 1 end

function JsonParser:pauseCapture()
  self.captureBuffer = self.captureBuffer .. string.sub(self.input, self.captureStart + 1, self.index - 1)
  self.captureStart = -1
end

function JsonParser:endCapture()
  local captured = string.sub(self.input, self.captureStart + 1, self.index - 1)
  if #self.captureBuffer > 0 then
    captured = self.captureBuffer .. captured
    self.captureBuffer = ""
  end
  self.captureStart = -1
  return captured
end

function JsonParser:isWhiteSpace()
  local c = self.current
  return c == 32 or c == 9 or c == 10 or c == 13
end

function JsonParser:isDigit() return self.current >= 48 and self.current <= 57 end
function JsonParser:isEndOfText() return self.current == -1 end

local TEXT = [=[{"head":{"requestCounter":4,"message":"ok","version":2.0},"operations":[["create","w167","rwt.widgets.Label",{"parent":"w2","style":["NONE"],"bounds":[404,49,75,549],"tabIndex":-4,"visibility":false,"text":"Item \"0\" / path\\0","font":[["Verdana","Lucida Sans","Arial"],10,false,true],"background":[255,255,255,255],"scale":1.5,"ratio":-0.0}],["set","w189",{"activeControl":"w1","enabled":false,"customVariant":"variant_1","toolTip":"line one\nline two","cursor":null}],["listen","w300",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w31","setFocus",{"items":[0,1,2],"weights":[0.25,100.0,30.0,-0.0]}],["create","w261","rwt.widgets.Label",{"parent":"w2","style":["NONE","BORDER"],"bounds":[38,88,445,429],"tabIndex":-3,"visibility":false,"text":"Item \"4\" / path\\4","font":[["Verdana","Lucida Sans","Arial"],14,false,true],"background":null,"scale":2.0,"ratio":-0.01}],["set","w125",{"activeControl":"w5","enabled":false,"customVariant":"variant_5","toolTip":"line one\nline two","cursor":null}],["listen","w48",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w284","setFocus",{"items":[],"weights":[0.25,100.0,30.0,-0.0]}],["create","w219","rwt.widgets.Composite",{"parent":"w2","style":["NONE","BORDER"],"bounds":[846,579,127,229],"tabIndex":-19,"visibility":false,"text":"Item \"8\" / path\\8","font":[["Verdana","Lucida Sans","Arial"],13,false,true],"background":null,"scale":2.5,"ratio":-0.02}],["set","w33",{"activeControl":"w9","enabled":true,"customVariant":"variant_9","toolTip":"line one\nline two","cursor":null}],["listen","w297",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w301","setFocus",{"items":[0,1,2,3],"weights":[0.25,100.0,30.0,-0.0]}],["create","w205","rwt.widgets.Composite",{"parent":"w2","style":["NONE"],"bounds":[999,226,48,571],"tabIndex":-5,"visibility":false,"text":"Item \"12\" / path\\12","font":[["Verdana","Lucida Sans","Arial"],12,false,true],"background":null,"scale":3.0,"ratio":-0.03}],["set","w150",{"activeControl":"w13","enabled":false,"customVariant":"variant_13","toolTip":"line one\nline two","cursor":null}],["listen","w216",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w75","setFocus",{"items":[0],"weights":[0.25,100.0,30.0,-0.0]}],["create","w278","rwt.widgets.Composite",{"parent":"w2","style":["NONE","BORDER"],"bounds":[584,315,574,186],"tabIndex":-4,"visibility":false,"text":"Item \"16\" / path\\16","font":[["Verdana","Lucida Sans","Arial"],11,false,true],"background":null,"scale":3.5,"ratio":-0.04}],["set","w299",{"activeControl":"w17","enabled":false,"customVariant":"variant_17","toolTip":"line one\nline two","cursor":null}],["listen","w294",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w329","setFocus",{"items":[0,1,2,3,4],"weights":[0.25,100.0,30.0,-0.0]}],["create","w98","rwt.widgets.Button",{"parent":"w2","style":["NONE","BORDER"],"bounds":[99,560,730,65],"tabIndex":-19,"visibility":false,"text":"Item \"20\" / path\\20","font":[["Verdana","Lucida Sans","Arial"],10,false,true],"background":[255,255,255,255],"scale":4.0,"ratio":-0.05}],["set","w32",{"activeControl":"w21","enabled":true,"customVariant":"variant_21","toolTip":"line one\nline two","cursor":null}],["listen","w318",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w107","setFocus",{"items":[0,1],"weights":[0.25,100.0,30.0,-0.0]}],["create","w256","rwt.widgets.Grid",{"parent":"w2","style":["NONE"],"bounds":[437,321,477,465],"tabIndex":-12,"visibility":false,"text":"Item \"24\" / path\\24","font":[["Verdana","Lucida Sans","Arial"],14,false,true],"background":null,"scale":4.5,"ratio":-0.06}],["set","w155",{"activeControl":"w25","enabled":false,"customVariant":"variant_25","toolTip":"line one\nline two","cursor":null}],["listen","w129",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w94","setFocus",{"items":[0,1,2,3,4,5],"weights":[0.25,100.0,30.0,-0.0]}],["create","w359","rwt.widgets.Label",{"parent":"w2","style":["NONE","BORDER"],"bounds":[83,588,308,538],"tabIndex":-16,"visibility":false,"text":"Item \"28\" / path\\28","font":[["Verdana","Lucida Sans","Arial"],13,false,true],"background":null,"scale":5.0,"ratio":-0.07}],["set","w177",{"activeControl":"w29","enabled":false,"customVariant":"variant_29","toolTip":"line one\nline two","cursor":null}],["listen","w375",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w231","setFocus",{"items":[0,1,2],"weights":[0.25,100.0,30.0,-0.0]}],["create","w149","rwt.widgets.Grid",{"parent":"w2","style":["NONE","BORDER"],"bounds":[74,120,525,429],"tabIndex":-6,"visibility":false,"text":"Item \"32\" / path\\32","font":[["Verdana","Lucida Sans","Arial"],12,false,true],"background":null,"scale":5.5,"ratio":-0.08}],["set","w389",{"activeControl":"w33","enabled":true,"customVariant":"variant_33","toolTip":"line one\nline two","cursor":null}],["listen","w177",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w79","setFocus",{"items":[],"weights":[0.25,100.0,30.0,-0.0]}],["create","w252","rwt.widgets.Text",{"parent":"w2","style":["NONE"],"bounds":[40,79,783,572],"tabIndex":-19,"visibility":false,"text":"Item \"36\" / path\\36","font":[["Verdana","Lucida Sans","Arial"],11,false,true],"background":null,"scale":6.0,"ratio":-0.09}],["set","w162",{"activeControl":"w37","enabled":false,"customVariant":"variant_37","toolTip":"line one\nline two","cursor":null}],["listen","w176",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w357","setFocus",{"items":[0,1,2,3],"weights":[0.25,100.0,30.0,-0.0]}],["create","w181","rwt.widgets.Grid",{"parent":"w2","style":["NONE","BORDER"],"bounds":[508,593,817,468],"tabIndex":-3,"visibility":false,"text":"Item \"40\" / path\\40","font":[["Verdana","Lucida Sans","Arial"],10,false,true],"background":[255,255,255,255],"scale":6.5,"ratio":-0.1}],["set","w49",{"activeControl":"w41","enabled":false,"customVariant":"variant_41","toolTip":"line one\nline two","cursor":null}],["listen","w140",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w244","setFocus",{"items":[0],"weights":[0.25,100.0,30.0,-0.0]}],["create","w358","rwt.widgets.Composite",{"parent":"w2","style":["NONE","BORDER"],"bounds":[62,317,663,457],"tabIndex":-10,"visibility":false,"text":"Item \"44\" / path\\44","font":[["Verdana","Lucida Sans","Arial"],14,false,true],"background":null,"scale":7.0,"ratio":-0.11}],["set","w368",{"activeControl":"w45","enabled":true,"customVariant":"variant_45","toolTip":"line one\nline two","cursor":null}],["listen","w199",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w344","setFocus",{"items":[0,1,2,3,4],"weights":[0.25,100.0,30.0,-0.0]}],["create","w179","rwt.widgets.Composite",{"parent":"w2","style":["NONE"],"bounds":[963,472,364,173],"tabIndex":-4,"visibility":false,"text":"Item \"48\" / path\\48","font":[["Verdana","Lucida Sans","Arial"],13,false,true],"background":null,"scale":7.5,"ratio":-0.12}],["set","w254",{"activeControl":"w49","enabled":false,"customVariant":"variant_49","toolTip":"line one\nline two","cursor":null}],["listen","w32",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w113","setFocus",{"items":[0,1],"weights":[0.25,100.0,30.0,-0.0]}],["create","w395","rwt.widgets.Button",{"parent":"w2","style":["NONE","BORDER"],"bounds":[132,253,408,401],"tabIndex":-16,"visibility":false,"text":"Item \"52\" / path\\52","font":[["Verdana","Lucida Sans","Arial"],12,false,true],"background":null,"scale":8.0,"ratio":-0.13}],["set","w43",{"activeControl":"w53","enabled":false,"customVariant":"variant_53","toolTip":"line one\nline two","cursor":null}],["listen","w87",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w231","setFocus",{"items":[0,1,2,3,4,5],"weights":[0.25,100.0,30.0,-0.0]}],["create","w207","rwt.widgets.Grid",{"parent":"w2","style":["NONE","BORDER"],"bounds":[284,140,839,441],"tabIndex":-18,"visibility":false,"text":"Item \"56\" / path\\56","font":[["Verdana","Lucida Sans","Arial"],11,false,true],"background":null,"scale":8.5,"ratio":-0.14}],["set","w144",{"activeControl":"w57","enabled":true,"customVariant":"variant_57","toolTip":"line one\nline two","cursor":null}],["listen","w363",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w214","setFocus",{"items":[0,1,2],"weights":[0.25,100.0,30.0,-0.0]}],["create","w185","rwt.widgets.Text",{"parent":"w2","style":["NONE"],"bounds":[980,236,155,85],"tabIndex":-6,"visibility":false,"text":"Item \"60\" / path\\60","font":[["Verdana","Lucida Sans","Arial"],10,false,true],"background":[255,255,255,255],"scale":9.0,"ratio":-0.15}],["set","w79",{"activeControl":"w61","enabled":false,"customVariant":"variant_61","toolTip":"line one\nline two","cursor":null}],["listen","w120",{"Selection":true,"DefaultSelection":false,"Modify":false}],["call","w339","setFocus",{"items":[],"weights":[0.25,100.0,30.0,-0.0]}]]}]=]

local function benchmark()
  local result = JsonParser.new(TEXT):parse()
  if not result:isObject() then return -1 end
  local root = result:asObject()
  if not root:get("head"):isObject() then return -1 end
  if not root:get("operations"):isArray() then return -1 end
  local operations = root:get("operations"):asArray()
  local text = operations:get(0):asArray():get(3):asObject():get("text"):asString()
  return operations:size() + #text
end

local total = 0
for _ = 1, 100 do total = total + benchmark() end
print(total)
