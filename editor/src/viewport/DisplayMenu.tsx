// The menu "What the viewport draws": five switches, remembered per user.
import { useState } from 'react';
import { DEVICE_VIEW_DISPLAY_NOTE, DISPLAY_OPTION_ENTRIES, displayMenuTitle, type DisplayOptions } from './displayOptions';

export function DisplayMenu({
  options,
  onChange,
  disabled = false,
}: {
  options: DisplayOptions;
  onChange(options: DisplayOptions): void;
  /** In the device view the picture is the device's own. */
  disabled?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const title = disabled ? DEVICE_VIEW_DISPLAY_NOTE : displayMenuTitle(options);
  return (
    <div className="viewport__display">
      <button
        type="button"
        className={`viewport__display-button${options.materials ? '' : ' viewport__display-button--clay'}`}
        title={title}
        aria-label={title}
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
      >
        Display
      </button>
      {open && !disabled && (
        <div className="viewport__display-menu" role="menu" aria-label={title}>
          {DISPLAY_OPTION_ENTRIES.map(({ key, label }) => (
            <label key={key} className="viewport__display-item" role="menuitemcheckbox" aria-checked={options[key]}>
              <input type="checkbox" checked={options[key]} onChange={(e) => onChange({ ...options, [key]: e.target.checked })} />
              {label}
            </label>
          ))}
        </div>
      )}
    </div>
  );
}
