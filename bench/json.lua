-- A small pure-Lua JSON module for the JSON benchmark: decode builds tables
-- (arrays carry json.array as their metatable, JSON null is json.null), encode
-- writes compact text. It reads the UTF-8 JSON that the benchmark produces
-- and reports malformed input with error().
local json = {}

local byte, sub, find, char, format = string.byte, string.sub, string.find, string.char, string.format
local concat, tonumber, tostring, type = table.concat, tonumber, tostring, type
local getmetatable, setmetatable, utf8char, mathtype = getmetatable, setmetatable, utf8.char, math.type

json.null = setmetatable({}, { __tostring = function() return "null" end })
json.array = {}

local unescape = { [34] = '"', [92] = "\\", [47] = "/", [98] = "\b", [102] = "\f",
                   [110] = "\n", [114] = "\r", [116] = "\t" }

local function skip(s, i)
  local _, e = find(s, "^[ \t\r\n]*", i)
  return e + 1
end

local function decodeString(s, i)
  local j = i + 1
  local parts, n = nil, 0
  while true do
    local k = find(s, '["\\]', j)
    if not k then error("unterminated string at " .. i) end
    if byte(s, k) == 34 then
      if not parts then return sub(s, j, k - 1), k + 1 end
      n = n + 1; parts[n] = sub(s, j, k - 1)
      return concat(parts, "", 1, n), k + 1
    end
    parts = parts or {}
    n = n + 1; parts[n] = sub(s, j, k - 1)
    local c = byte(s, k + 1)
    if c == 117 then
      local code = tonumber(sub(s, k + 2, k + 5), 16) or error("bad \\u escape at " .. k)
      j = k + 6
      if code >= 0xD800 and code <= 0xDBFF and sub(s, j, j + 1) == "\\u" then
        local low = tonumber(sub(s, j + 2, j + 5), 16) or error("bad \\u escape at " .. j)
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00)
        j = j + 6
      end
      n = n + 1; parts[n] = utf8char(code)
    else
      n = n + 1; parts[n] = unescape[c] or error("bad escape at " .. k)
      j = k + 2
    end
  end
end

local decodeValue

local function decodeObject(s, i)
  local object = {}
  i = skip(s, i + 1)
  if byte(s, i) == 125 then return object, i + 1 end
  while true do
    if byte(s, i) ~= 34 then error("expected a name at " .. i) end
    local key, value
    key, i = decodeString(s, i)
    i = skip(s, i)
    if byte(s, i) ~= 58 then error("expected ':' at " .. i) end
    value, i = decodeValue(s, skip(s, i + 1))
    object[key] = value
    i = skip(s, i)
    local c = byte(s, i)
    if c == 125 then return object, i + 1 end
    if c ~= 44 then error("expected ',' or '}' at " .. i) end
    i = skip(s, i + 1)
  end
end

local function decodeArray(s, i)
  local array, n = setmetatable({}, json.array), 0
  i = skip(s, i + 1)
  if byte(s, i) == 93 then return array, i + 1 end
  while true do
    local value
    value, i = decodeValue(s, i)
    n = n + 1; array[n] = value
    i = skip(s, i)
    local c = byte(s, i)
    if c == 93 then return array, i + 1 end
    if c ~= 44 then error("expected ',' or ']' at " .. i) end
    i = skip(s, i + 1)
  end
end

decodeValue = function(s, i)
  local c = byte(s, i)
  if c == 123 then return decodeObject(s, i) end
  if c == 91 then return decodeArray(s, i) end
  if c == 34 then return decodeString(s, i) end
  if c == 116 and sub(s, i, i + 3) == "true" then return true, i + 4 end
  if c == 102 and sub(s, i, i + 4) == "false" then return false, i + 5 end
  if c == 110 and sub(s, i, i + 3) == "null" then return json.null, i + 4 end
  local _, e = find(s, "^-?%d+%.?%d*[eE]?[-+]?%d*", i)
  if not e then error("unexpected character at " .. i) end
  return tonumber(sub(s, i, e)), e + 1
end

function json.decode(s)
  local value, i = decodeValue(s, skip(s, 1))
  return value
end

local escape = { ['"'] = '\\"', ["\\"] = "\\\\", ["\b"] = "\\b", ["\f"] = "\\f",
                 ["\n"] = "\\n", ["\r"] = "\\r", ["\t"] = "\\t", ["\127"] = "\127" }
for code = 0, 31 do
  local c = char(code)
  escape[c] = escape[c] or format("\\u%04x", code)
end

local function encodeString(s)
  if find(s, '[%c"\\]') then s = s:gsub('[%c"\\]', escape) end
  return '"' .. s .. '"'
end

local function encodeValue(value, out, n)
  local kind = type(value)
  if kind == "string" then
    n = n + 1; out[n] = encodeString(value)
  elseif kind == "number" then
    n = n + 1
    if mathtype(value) == "integer" then out[n] = tostring(value)
    else out[n] = format("%.14g", value) end
  elseif kind == "boolean" then
    n = n + 1; out[n] = value and "true" or "false"
  elseif value == json.null then
    n = n + 1; out[n] = "null"
  elseif getmetatable(value) == json.array then
    n = n + 1; out[n] = "["
    for k = 1, #value do
      if k > 1 then n = n + 1; out[n] = "," end
      n = encodeValue(value[k], out, n)
    end
    n = n + 1; out[n] = "]"
  else
    n = n + 1; out[n] = "{"
    local first = true
    for key, member in pairs(value) do
      n = n + 1; out[n] = first and encodeString(key) .. ":" or "," .. encodeString(key) .. ":"
      first = false
      n = encodeValue(member, out, n)
    end
    n = n + 1; out[n] = "}"
  end
  return n
end

function json.encode(value)
  local out = {}
  local n = encodeValue(value, out, 0)
  return concat(out, "", 1, n)
end

return json
