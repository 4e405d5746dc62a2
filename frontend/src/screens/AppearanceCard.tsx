// Light, dark, or as the desktop prefers.
import { useEffect, useState } from "preact/hooks";
import { onThemeChange, setThemeChoice, themeChoice, type ThemeChoice } from "../app/theme";
import { Card } from "../ui/parts";

const CHOICES: Array<[ThemeChoice, string]> = [
  ["system", "Match the system"],
  ["light", "Light"],
  ["dark", "Dark"],
];

export function AppearanceCard() {
  const [choice, setChoice] = useState(themeChoice);
  useEffect(() => onThemeChange(() => setChoice(themeChoice())), []);
  return (
    <Card title="Appearance">
      <div class="choices" role="radiogroup" aria-label="Theme">
        {CHOICES.map(([value, label]) => (
          <label key={value} class="choice">
            <input type="radio" name="theme" value={value} checked={choice === value} onChange={() => setThemeChoice(value)} />
            {label}
          </label>
        ))}
      </div>
    </Card>
  );
}
