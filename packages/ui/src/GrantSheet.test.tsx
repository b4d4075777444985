// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { GrantSheet, type GrantSheetProps } from './GrantSheet.tsx';

afterEach(cleanup);

function setup(props: Partial<GrantSheetProps> = {}) {
  const onChoose = vi.fn();
  render(<GrantSheet target={{ host: 'jobs.example.org' }} capability="browser.act" onChoose={onChoose} {...props} />);
  return { onChoose, group: () => screen.getByRole('group') };
}

describe('GrantSheet', () => {
  it.each([
    [{ host: 'jobs.example.org' }, 'browser.act', 'Allow qor on jobs.example.org?'],
    [{ roots: ['~/Documents', '~/Desktop'] }, 'fs.find', 'Allow qor to find files in ~/Documents, ~/Desktop?'],
    [{ roots: ['~/Documents'] }, 'fs.read', 'Allow qor to find files in ~/Documents?'],
    [{ roots: ['~/Tasks'] }, 'code.run', 'Allow qor to run scripts in task folders?'],
    [{ apps: ['Mail', 'Calendar'] }, 'screen.control', 'Allow qor to see and use Mail, Calendar?'],
  ] as const)('asks about %j with %s', (target, capability, question) => {
    const { group } = setup({ target, capability });
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe(question);
    expect(group().getAttribute('aria-labelledby')).toBe(screen.getByRole('heading').id);
    expect(group().dataset['capability']).toBe(capability);
  });

  it('builds one body paragraph, why first, and describes the group with it', () => {
    const { group } = setup({
      capability: 'code.run',
      target: { roots: ['~/Tasks'] },
      why: 'To merge your PDFs.',
      embeddedFrom: 'forms.example.net',
    });
    const body = document.getElementById(group().getAttribute('aria-describedby')!)!;
    expect(body.textContent).toBe(
      'To merge your PDFs. This page embeds the application form from forms.example.net. Scripts run in a sandbox with no network.',
    );
  });

  it('has no body and no description without anything to say', () => {
    const { group } = setup({ why: '' });
    expect(group().hasAttribute('aria-describedby')).toBe(false);
    expect(document.querySelector('.qor-body')).toBeNull();
  });

  it('reports each choice and blocks all three while busy', () => {
    const { onChoose } = setup();
    fireEvent.click(screen.getByRole('button', { name: 'This task' }));
    fireEvent.click(screen.getByRole('button', { name: 'Always' }));
    fireEvent.click(screen.getByRole('button', { name: 'Not now' }));
    expect(onChoose.mock.calls.map((c) => c[0])).toEqual(['task', 'always', 'never']);
    cleanup();
    setup({ busy: true });
    for (const name of ['This task', 'Always', 'Not now']) {
      expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
    }
    expect(screen.getByText('Permissions are listed in Devices in qor, where you can change or revoke them.')).toBeTruthy();
  });

  it('shows the operating-system permission when asked', () => {
    const open = vi.fn();
    setup({ osPermission: { state: 'needed', os: 'macOS', onOpenSettings: open } });
    expect(screen.getByText('Needs macOS permission').className).toContain('qor-pill--warn');
    fireEvent.click(screen.getByRole('button', { name: 'Open System Settings' }));
    expect(open).toHaveBeenCalled();
    cleanup();
    setup({ osPermission: { state: 'granted' } });
    expect(screen.getByText('Granted').className).toContain('qor-pill--ok');
    expect(screen.queryByRole('button', { name: 'Open System Settings' })).toBeNull();
  });
});
